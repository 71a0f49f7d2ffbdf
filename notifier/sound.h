#pragma once
// The announcement's sound: the file played by paplay, else aplay (found on PATH and started by
// absolute path with an argument list through UiServices). Without a player, or without the
// file, nothing plays and the reason goes to the log (standard error).
#include <QString>

namespace bvk::tide {

bool PlaySoundFile(const QString& file);

}  // namespace bvk::tide
