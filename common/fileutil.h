#pragma once
// File helpers of the service and the tools: directory paths, temporary and spool files.
#include <string>
#include <string_view>

namespace bvk {

// Creates the directory and every missing parent; false for an empty path or one without "/".
bool CreateDirectoryPath(const std::string& path);
// Creates a new temporary file in TempPath (falling back to GroupPath) exclusively, opened for
// reading and writing; returns the descriptor (-1 on failure) and its name.
int CreateTempFile(std::string& name);
// Whether a file name has the form CreateTempFile gives it ("hlm" + 8 digits + ".tmp").
bool IsTempFileName(std::string_view name);
// Deletes the regular files of the directory whose names have that form; links, directories and
// other names stay. Returns how many went. For the start-up: only a killed process leaves them.
int RemoveTempFiles(const std::string& dir);
// True when a file or directory matches the name (wildcards allowed in the last component).
bool FileExists(const std::string& name);
std::string AppendPath(std::string_view path, std::string_view name);
std::string MakeSpoolName(const std::string& baseDir, std::string_view subDir, std::string_view extension);
int CreateSpoolFile(const std::string& baseDir, std::string_view subDir, std::string_view extension,
                    std::string& name);
// The version text of a program file in InstallPath (or beside the running program); empty
// when neither carries one.
std::string GetProgramVersion(std::string_view programName);
// Process id of a running program of that name; 0 when none.
int FindProcessId(std::string_view instanceName);

}  // namespace bvk
