#pragma once
// The settings a service starts and reloads with. Whatever would make it serve otherwise than
// its admin wrote is refused with the reason, and nothing of it is taken: a settings file that is
// there but cannot be read or parsed, Flags 0x20 without a sound UseSpecialIP (it would listen on
// every address), a feeds.dat or users.dat cut inside a record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bvk {

struct ServiceSettings;

// Why the service has no address to listen on with these values; empty when it has (without
// Flags 0x20 it listens on every address). UseSpecialIP is an IPv4 or IPv6 address or a host
// name, without blanks around it.
std::string ListenAddressProblem(uint32_t flagBits, std::string_view useSpecialIp);

// Why a record file cannot be taken: a size that is no whole number of records of the current
// or the older form, or no plain file in its place. Empty when it is sound or missing.
std::string RecordFileProblem(const std::string& path, size_t recordSize, size_t oldRecordSize);

// Reads the settings into `next` and checks them and the record files they name. False with the
// reason, one line, and the system's error number of the cause (EINVAL for a file that reads but
// makes no sense); `next` then holds what was read, or the defaults where the file could not be
// read (good only for saying where the failure is logged).
bool CheckServiceSettings(ServiceSettings& next, std::string& reason, int& error);
// As CheckServiceSettings; only sound settings become the current ones, else those in use stay.
bool LoadServiceSettings(std::string& reason, int& error);
// A start that cannot take its settings ends: its reason goes to the log folder the settings
// name, or the default one where they could not be read.
void LogRefusedStart(const ServiceSettings& next, const std::string& reason);

}  // namespace bvk
