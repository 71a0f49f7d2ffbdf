/*
 * Gives a line edit a validator that rejects text whose UTF-8 form exceeds the field width less
 * one byte and, on request, text containing "|", CR or LF; the validator is parented to the edit.
 */
#include "uikit/textlimit.h"

#include <QValidator>

namespace bvk::ui {

namespace {

class Utf8LimitValidator : public QValidator {
 public:
  Utf8LimitValidator(int maxBytes, bool refuseSeparators, QObject* parent)
      : QValidator(parent), maxBytes_(maxBytes), refuseSeparators_(refuseSeparators) {}
  State validate(QString& input, int&) const override {
    if (input.toUtf8().size() > maxBytes_) return Invalid;
    if (refuseSeparators_ && (input.contains(QLatin1Char('|')) || input.contains(QLatin1Char('\r')) ||
                              input.contains(QLatin1Char('\n'))))
      return Invalid;
    return Acceptable;
  }

 private:
  int maxBytes_;
  bool refuseSeparators_;
};

}  // namespace

void LimitEdit(QLineEdit* edit, int widthBytes, bool refuseSeparators) {
  // With a width of 10, 9 bytes pass: three ASCII letters plus two 3-byte characters make 9, and a
  // third such character (12) is refused.
  edit->setValidator(new Utf8LimitValidator(widthBytes - 1, refuseSeparators, edit));
}

}  // namespace bvk::ui
