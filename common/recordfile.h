#pragma once
// Shared access to the fixed-size record files of the configuration directory (users.dat,
// feeds.dat, stamp.dat). Readers see whole files only; every change is one read-modify-write
// under a process mutex and an flock between processes, and lands through an atomic rename.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace bvk {

// ConfigPath of the settings joined with the file name ("/etc/brantovik" below the root
// when the settings name none).
std::string ConfigFile(std::string_view name);
// The same for settings not yet in use.
std::string ConfigFile(std::string_view name, std::string_view configPath);

// Whole records of the file in file order; a trailing partial record is not one. False when the
// file cannot be opened (a missing file included).
bool ReadRecords(const std::string& path, size_t recordSize, std::vector<std::string>& records);

// Runs `change` on the file's records under the writers' locks and writes the result back
// atomically when it returns true. A missing file starts empty and is created. False when the
// locks, the read or the write fail, or when `change` returns false.
bool UpdateRecords(const std::string& path, size_t recordSize,
                   const std::function<bool(std::vector<std::string>&)>& change);

// Writes the records as the whole new file, under the same locks.
bool ReplaceRecords(const std::string& path, const std::vector<std::string>& records);

// The store actions of the users and feeds files: "ADD" and "EDIT" alike, "DELETE"; compared
// ignoring case.
enum class StoreAction { kNone, kAddOrEdit, kDelete };
StoreAction ParseStoreAction(std::string_view action);

// The name that a users, feeds or stamp record begins with: its text field at offset 0, 128 wide.
std::string RecordName(std::string_view record);

}  // namespace bvk
