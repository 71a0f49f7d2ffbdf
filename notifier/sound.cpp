/*
 * Plays a sound file by starting the first of paplay or aplay found on PATH. A missing file or a
 * missing player gives false and a line on standard error; otherwise the result is what
 * StartProgram returns.
 */
#include "notifier/sound.h"

#include <QFileInfo>
#include <QStandardPaths>

#include <cstdio>

#include "uikit/uiservices.h"

namespace bvk::tide {

bool PlaySoundFile(const QString& file) {
  const QFileInfo info(file);
  if (file.isEmpty() || !info.isFile()) {
    std::fprintf(stderr, "bvktide: no sound file \"%s\"\n", file.toLocal8Bit().constData());
    return false;
  }
  for (const char* player : {"paplay", "aplay"}) {
    const QString path = QStandardPaths::findExecutable(QString::fromLatin1(player));
    // A missing paplay falls through to aplay. Once a player is found, its start result is
    // returned, and aplay is not tried even if paplay failed to start.
    if (path.isEmpty()) continue;
    // An absolute file argument can never be taken for an option.
    return ui::Services().StartProgram(path, {info.absoluteFilePath()});
  }
  std::fprintf(stderr, "bvktide: neither paplay nor aplay is installed; the sound stays silent\n");
  return false;
}

}  // namespace bvk::tide
