// The service settings and the service itself through the administration channel. Reads show
// what the registry holds without switching the running service to it; the service takes new
// values only through a reload, as on SIGHUP.
#include "common/adminrecords.h"
#include "common/settings.h"
#include "platform/svcctl.h"
#include "platform/version.h"
#include "service/admin/adminparts.h"
#include "service/engine/servicehooks.h"

namespace bvk {

namespace {

constexpr uint32_t kHighestLogLevel = 5;
constexpr uint32_t kHighestPort = 65535;

void Control(const ServiceHooks& service, uint32_t control) {
  if (service.serviceControl) service.serviceControl(control);
}

void Reload(const ServiceHooks& service) { Control(service, svcctl::kControlInterrogate); }

}  // namespace

Answer GetSettings(Session&, std::string_view) {
  return Answer::Unlogged(FormatSettingsLine(ReadStoredParameters()));
}

Answer GetSystem(Session&, std::string_view) {
  const ServiceSettings stored = ReadStoredParameters();
  return Answer::Unlogged(FormatSystemLine({stored.LocalAddresses, ProgramVersion()}));
}

// The whole line or nothing: a truncated line would otherwise keep some old values and write
// them back as if they had been sent.
Answer PutSettings(const ServiceHooks& service, Session&, std::string_view text) {
  ServiceSettings settings = *Settings();
  if (SplitRecordLine(text).size() != kSettingsLineFields || !ParseSettingsLine(text, settings) ||
      settings.Port == 0 || settings.Port > kHighestPort || settings.LogLevel > kHighestLogLevel) {
    return Answer::Unlogged(kStoreFailedReply);
  }
  // A settings file that cannot be read or parsed is not rewritten: the admin is told.
  if (!WriteParameters(settings)) return Answer::Unlogged(kStoreFailedReply);
  Reload(service);
  return Answer::Unlogged(kDoneReply);
}

Answer PutReload(const ServiceHooks& service, Session&, std::string_view) {
  Reload(service);
  return Answer::Unlogged(kDoneReply);
}

Answer PutSave(Session&, std::string_view) {
  return Answer::Unlogged(WriteParameters() ? kDoneReply : kStoreFailedReply);
}

// The service that answers is running: there is nothing to start.
Answer PutStart(Session&, std::string_view) { return Answer::Unlogged(kDoneReply); }

// The stop runs as the stop control does, once the reply is out and the connection closed:
// a stop at once would close the connection before the reply reached the tool.
Answer PutStop(const ServiceHooks& service, Session& session, std::string_view) {
  session.state = sessionstate::kQuit;
  session.afterQuit = [&service] { Control(service, svcctl::kControlStop); };
  return Answer::Unlogged(kDoneReply);
}

// The service answers for itself: running, or stopping once a stop was asked for.
Answer GetState(const ServiceHooks& service, Session&, std::string_view) {
  const bool stopping = service.stopping && service.stopping();
  return Answer::Unlogged(std::string("  ") + kServiceName + ":  " + (stopping ? "Pending" : "Running") +
                          "\r\n");
}

}  // namespace bvk
