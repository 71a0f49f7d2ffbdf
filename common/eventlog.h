#pragma once
// The event log: daily text files in LogPath, or rows of an ODBC table (Flags 0x4).
#include <ctime>
#include <string>
#include <string_view>

namespace bvk {

enum LogLevel { kLogNone = 0, kLogError = 1, kLogWarning = 2, kLogInfo = 3, kLogDebug = 4, kLogExtended = 5 };

// Directions: "-->" received, "<--" sent, "<DATA>" article data, "<BYTES>n" transfer summary,
// "***" a message of the service itself. Host "SYSTEM" and connection 0 for the service.
void WriteLog(int level, int connection, std::string_view host, std::string_view direction,
              std::string_view text, std::string_view prefix = "n", std::string_view userName = {},
              bool bytesWereSent = false);

// Like WriteLog, but the file lines are held on this thread instead of written: the next entry
// this thread writes to the file takes them along in the same write, ahead of its own (a command
// and its reply, one append), and FlushHeldLog hands them over alone. The holder flushes before it
// lets anything it logged be seen (a reply sent). Rows of the ODBC table are handed over at once.
void HoldLog(int level, int connection, std::string_view host, std::string_view direction,
             std::string_view text, std::string_view prefix = "n", std::string_view userName = {},
             bool bytesWereSent = false);
void FlushHeldLog();

// True while entries go to the ODBC table, not the files: only the table keeps transfer
// summaries ("<BYTES>n").
bool LogsToTable();

// Entries go to the files and the table through the log's own writer thread, a few milliseconds
// after their call (common/linegatherer.h, common/combiningwriter.h: kGather); this returns once every entry made before
// it is written. Done at a stop, a reload, the switch away from ODBC and the process's exit; a
// process killed outright loses the entries of those last milliseconds.
void FlushLog();

// A removed log file is noticed within a second; the service tells of its own removals here,
// and every thread opens its file again before its next line.
void NoteLogFileRemoved();

// Opens today's log file in LogPath as WriteLog does (making the directory when missing): 0 when
// it can be written, else the error number. WriteLog itself has nobody to tell of a failure.
int LogFileError(std::string_view prefix = "n");

// Writes the entry as ODBC rows; 1 on success, 0 on failure.
int LogToOdbc(int level, int connection, std::string_view host, std::string_view direction,
              std::string_view text, std::string_view prefix, std::string_view userName,
              bool bytesWereSent);
// The message of the last ODBC error of the log's connection, or of the given statement.
std::string GetOdbcError(void* statement = nullptr);

// "Thu, 10 Sep 98  14:03:22 +0200" for now.
std::string FormatLocalDate();
// "Thu, 10 Sep 1998  12:03:22 GMT" for a broken-down GMT time.
std::string FormatGmtDate(const std::tm& gmt);

// Reply blocks of the command handlers are std::string; these keep the library's forms.
std::string DupReplyString(std::string_view text, size_t& length);
std::string AppendWord(std::string_view text, std::string_view word);

}  // namespace bvk
