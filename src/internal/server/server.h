// The development HTTP server: the GraphQL API, its playground page and the
// embedded web page on one port of the loopback interface.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "httpd/mux.h"
#include "internal/appdevsession/repository.h"
#include "internal/appdevsession/service.h"

namespace quorvel::server {

using Registration = std::function<void(httpd::ServeMux&)>;

// The server answers one developer's page and app on loopback: a fixed few
// threads serve that on any machine, and the process's thread count does
// not grow with its CPUs (no more I/O threads than CPUs, though).
inline constexpr size_t kIoThreads = 2;
inline constexpr size_t kOperationThreads = 4;

// The GraphQL server's settings for one developer's page and app: the
// documents it keeps parsed, the keep-alive of "graphql-ws", and uploads of
// small files (a multipart request whole, and the file contents it holds).
inline constexpr size_t kQueryCacheEntries = 1000;
inline constexpr size_t kPersistedQueryEntries = 100;
inline constexpr std::chrono::milliseconds kKeepAlive{std::chrono::seconds(10)};
inline constexpr size_t kMaxMultipartRequest = 1u << 20;
inline constexpr size_t kMaxUploadMemory = 128u << 20;

// Requests are answered only when their Host names this server: a page of
// another site whose name resolves to the loopback address would otherwise
// reach the session. Host is "localhost:P", "127.0.0.1:P" or "[::1]:P".
bool AllowedHost(std::string_view host, std::string_view port);
// The server's own origins: http on localhost or a loopback address at P.
bool AllowedOrigin(std::string_view origin, std::string_view port);

class DevServer {
 public:
  DevServer(std::string port, std::shared_ptr<httpd::ServeMux> mux);
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // Listens on 127.0.0.1 and, when the machine has IPv6, on [::1] at the
  // port, and serves on threads of its own until Close. The error names the
  // address that could not be listened on and why.
  base::Expected<void> ListenAndServe();
  // Closes the listeners and every open connection at once, and waits for
  // the server's I/O threads; an operation still running on the operation
  // threads is not waited for.
  void Close();

  // The request path of every request, after the host check and the
  // cross-origin layer.
  boost::asio::awaitable<bool> Serve(httpd::Stream& stream, httpd::Request& request);

 private:
  struct State;
  std::string port_;
  std::shared_ptr<httpd::ServeMux> mux_;
  std::unique_ptr<State> state_;
};

// The server, not yet listening: the GraphQL handler at api_path over the
// session's resolvers, the playground page at playground_path, then each
// registration on the multiplexer in order.
std::unique_ptr<DevServer> CreateServer(const std::string& port,
                                        appdevsession::AppSessionRepository& sessions,
                                        appdevsession::AppSessionService service,
                                        const std::vector<Registration>& registrations,
                                        const std::string& api_path,
                                        const std::string& playground_path);

// The embedded web page's routes: "/assets/" and "/vite.svg" from the
// page's files, every other path the page's index.
void SPAMRegister(httpd::ServeMux& mux);

}  // namespace quorvel::server
