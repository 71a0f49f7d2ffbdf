#pragma once
// The service shell: the command line, the start-up order of the service, the control handler
// (stop and interrogate = reload) and the console commands that install, remove, start and stop
// the service through the service manager.
#include <cstdint>
#include <string>

namespace bvk {

enum class ShellCommand { kUsageOnly, kConsole, kInstall, kAutoInstall, kRemove, kStart, kStop, kDispatcher };

// The usage lines, each formed with the program name.
std::string UsageText();
// What the first argument asks for (ignoring case; anything else: hand over to the dispatcher).
ShellCommand ParseShellCommand(int argc, const char* const* argv);

// The program entry; returns the exit code.
int ShellMain(int argc, char** argv);

// Start-up, accept loop and orderly end of the service; 0 after a stop, non-zero when the
// start-up failed.
int ServiceMain(int argc, char** argv);
void ServiceControlHandler(uint32_t control);

bool RegisterControlHandler();
bool ReportServiceStatus(uint32_t state);
bool ReportServiceStopped(uint32_t win32ExitCode, uint32_t serviceExitCode);

void InstallService(bool automaticStart);
void RemoveService();
void StartServiceCommand();
void StopServiceCommand();

}  // namespace bvk
