#pragma once
// Starting, stopping, querying and reloading the news service through one call, whatever the
// platform model, and the check that the NNTP port is free before the service starts.
#include <string>
#include <string_view>

namespace bvk {

// Operation codes of ControlNewsService.
namespace serviceop {
constexpr int kQuery = 1;
constexpr int kCreateDemand = 2;
constexpr int kCreateAuto = 3;
constexpr int kStart = 5;
constexpr int kStop = 6;
constexpr int kStopAndDelete = 7;
constexpr int kReload = 8;
}  // namespace serviceop

constexpr const char* kServiceProgram = "bvknntp";
constexpr const char* kService95Program = "bvnntp95";
constexpr const char* kService95Class = "BrantovikNntp3";

// The pid file of the Windows 95 model's service program, named after its window class.
std::string Service95PidFile();

// The state of the service (1 stopped ... 4 running) or -1, as each operation defines it.
int ControlNewsService(int operation);

// True when the port cannot be bound on one of the addresses ('|', ';', ',' or blank separate
// them), with errno telling why; an address in use is logged when a log prefix is given.
bool CheckListenPorts(std::string_view addresses, int port, const char* logPrefix);

// The directory of the running program (programs are installed side by side).
std::string ProgramDirectory();
// The service's program as installed there: the only one the controls start and signal.
std::string InstalledServiceProgram();

// Nothing to register on this platform.
bool RegisterAsServiceProcess();

}  // namespace bvk
