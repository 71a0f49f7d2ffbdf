#pragma once
// Clocks and the DOS date/time packing of the stored records.
#include <cstdint>
#include <ctime>

namespace bvk {

struct DosDateTime {
  uint16_t date = 0;  // day bits 0-4, month bits 5-8, years since 1980 bits 9-15
  uint16_t time = 0;  // seconds/2 bits 0-4, minutes bits 5-10, hours bits 11-15
};

uint16_t PackDosDate(int year, int month, int day);
uint16_t PackDosTime(int hour, int minute, int second);
void UnpackDosDate(uint16_t date, int& year, int& month, int& day);
void UnpackDosTime(uint16_t time, int& hour, int& minute, int& second);
DosDateTime ToDosDateTime(const std::tm& t);
std::tm FromDosDateTime(DosDateTime dt);

// A clock's reading in nanoseconds (clock_gettime), and the monotonic clock's.
int64_t ClockNs(clockid_t clock);
inline int64_t MonotonicNs() { return ClockNs(CLOCK_MONOTONIC); }

// The current time; overridable in tests (0 restores the real clock).
std::time_t Now();
void SetNowForTesting(std::time_t t);

std::tm LocalTime(std::time_t t);
std::tm GmtTime(std::time_t t);
// Local time minus GMT for the instant t, in minutes.
int LocalMinusGmtMinutes(std::time_t t);

}  // namespace bvk
