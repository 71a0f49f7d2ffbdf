#pragma once
// Date arithmetic of age tests and of the GMT forms of NEWGROUPS and NEWNEWS.
#include <cstdint>
#include <ctime>

namespace bvk {

uint32_t SecondsSince1980(int yearsSince1980, int month, int day, int hour, int minute, int second);
// Seconds since 1980 of an epoch time taken as local time (the age scale of expiry).
uint32_t LocalSecondsSince1980(std::time_t t);
void GmtToLocalDosTime(uint16_t& dosDate, uint16_t& dosTime);
int DaysInMonth(int month, int year);
void ShiftHours(std::tm& t, int hours);

}  // namespace bvk
