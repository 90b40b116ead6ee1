// The HTTP client's names, for headers that hold, take or hand on a client,
// a request or a response and leave the requests to their .cpp files: those
// files include http.h, and a change to it rebuilds them alone.
#pragma once

#include <string>

namespace http {

// A header line of a request or a reply; also those of a WebSocket's opening
// handshake.
struct Header {
  std::string name;
  std::string value;
};

struct Request;
struct Response;
class Client;

// The process's default client, for a default argument (http.h).
Client& DefaultClient();

}  // namespace http
