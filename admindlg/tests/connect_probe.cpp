// The connect dialog and its session against a real service: fills the dialog with the service's
// port, a login and the password of argv[2], presses OK and connects with what the dialog handed
// back. Prints "connected" or "refused <error id>". With argv[3] = "hold" it then says "ready",
// waits for a line on standard input (meanwhile the test takes the service away) and asks for
// the service's state: prints "reply ..." or "lost", then whether the session is still open and
// the warnings shown.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <cstdio>
#include <iostream>
#include <string>

#include "admindlg/adminchannel.h"
#include "admindlg/adminstrings.h"
#include "admindlg/connectdlg.h"
#include "uikit/fakeuiservices.h"

using namespace bvk;
using namespace bvk::admin;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  QApplication app(argc, argv);
  ui::FakeUiServices services;
  AddAdminStrings();
  ConnectFields fields{"127.0.0.1", "root", "", "", argv[1]};
  TConnectDlg dialog(nullptr, fields);
  dialog.Setup();
  dialog.ControlAs<QLineEdit>(210)->setText(argv[2]);
  dialog.ControlAs<QPushButton>(ui::kIdOk)->click();
  if (dialog.result() != ui::kIdOk) return 3;
  auto result = SocketAdminChannel::Connect(fields.host, std::stoi(fields.port), fields.login,
                                            fields.password);
  if (!result.channel) {
    std::printf("refused %d\n", result.errorId);
    return 0;
  }
  std::printf("connected\n");
  if (argc < 4 || std::string(argv[3]) != "hold") return 0;
  SetAdminSocket(std::move(result.channel));
  std::printf("ready\n");
  std::fflush(stdout);
  std::string line;
  std::getline(std::cin, line);
  auto reply = AdminSocket() ? AdminSocket()->Exchange("GETSTREAM STATE", ReplyKind::kLine) : std::nullopt;
  if (reply) {
    std::printf("reply %s", reply->c_str());
  } else {
    std::printf("lost\n");
  }
  std::printf("open %d warnings %zu\n", AdminSocket() ? 1 : 0, services.messages.size());
  for (const auto& m : services.messages) std::printf("warning %s\n", m.text.toUtf8().constData());
  return 0;
}
