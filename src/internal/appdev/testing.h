// Helpers for the tests of this package.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>

#include "internal/appdev/output.h"

namespace quorvel::appdev::testing {

// Runs task on io until it is done and gives its result.
template <typename T>
T Await(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
  auto done = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.restart();
  while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io.run_one();
  return done.get();
}

// An output that prints nothing; tests override the messages they follow.
class NullOutput : public Output {
 public:
  void AppModuleNotFound(const base::Error&) override {}
  void AwaitingAppChanges() override {}
  void ErrorCreatingAppSession(const base::Error&) override {}
  void ErrorGettingAppOutputStream(std::string_view) override {}
  void ErrorLoadingApp(const appdevsession::ParseAppDefinitionError&) override {}
  void ErrorParsingApp(const base::Error&) override {}
  void ErrorReadingApp(std::string_view, const base::Error&) override {}
  void ErrorStartingApp(const base::Error&) override {}
  void ErrorStartingServer(const base::Error&) override {}
  void ErrorUpdateAddingElement() override {}
  void ErrorUpdateRemovingElement() override {}
  void ErrorUpdateUpdatingElement() override {}
  void ErrorWatchingAppFiles(const base::Error&) override {}
  void FileUpdatedRestartingApp() override {}
  void PrintAppLogLine(std::string_view) override {}
  void StartedApp() override {}
  void StartingApp(std::string_view) override {}
  void Stopping() override {}
};

}  // namespace quorvel::appdev::testing
