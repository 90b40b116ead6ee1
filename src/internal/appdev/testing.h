// Helpers for the tests of this package.
#pragma once

#include "internal/appdev/output.h"

namespace quorvel::appdev::testing {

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
