/*
 * Implements the tarlixctl commands that turn an input into text or JSON on the output stream.
 * runTarlixctl picks the command and passes on its options; a handler that needs a document gets
 * it through readAll, checks and converts it, and writes once its result is complete. Handlers
 * refuse arguments or input by throwing Failure, which runTarlixctl turns into one line on err and
 * exit code 2. No state is kept between runs, and the streams come from the caller.
 */
#include "tarlixctl_main.h"

#include "connection/country_naming.h"
#include "services/vpn_engine_types.h"
#include "services/windows_killswitch.h"
#include "services/windows_singbox_config.h"
#include "services/windows_split_tunneling_profile.h"

#include <QStringDecoder>
#include <QStringList>

#include <iterator>
#include <optional>

namespace tarlix {

namespace {

constexpr int kBadInput = 2;

const char* kUsage =
    "usage: tarlixctl <command> < input.json\n"
    "       tarlixctl country TEXT...\n"
    "commands:\n"
    "  country TEXT...\n"
    "      the code, label, flag emoji and flag image address of a server's country text\n"
    "  engine-config [--no-allow-lan] [--app PATH]... [--domain D]... [--cidr C]...\n"
    "      build the engine configuration file from the service's engine configuration\n"
    "  killswitch-endpoints\n"
    "      list the server endpoints the kill switch keeps reachable\n"
    "  offers\n"
    "      read a /get-config answer and list its protocol offers in the order they are tried\n"
    "  split-profile\n"
    "      normalise a split tunnelling profile (unreadable input gives the default profile)\n"
    "  killswitch-remove\n"
    "      remove every kill switch filter of Tarlix (needs administrator rights / CAP_NET_ADMIN)\n"
    "  killswitch-state\n"
    "      tell whether kill switch filters of Tarlix are in force\n"
    "input: at most 4 MiB of JSON nested at most 256 levels deep\n";

// Bad arguments or bad input: the message becomes the one line on stderr.
struct Failure {
  // Failure does not derive from std::exception, so runTarlixctl needs a separate handler for it.
  std::string message;
};

// Every command's input is one small JSON document; anything larger is
// refused before it is parsed.
constexpr std::size_t kMaxInputBytes = 4 * 1024 * 1024;

std::string readAll(std::istream& in) {
  std::string out;
  char chunk[64 * 1024];
  // A last, short read fails, yet gcount still tells how many bytes it brought; the loop ends on a
  // read that brings none. The limit is tested after each 64 KiB chunk, so exactly 4 MiB passes
  // and at most one chunk more is held.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    out.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (out.size() > kMaxInputBytes) throw Failure{"input too large"};
  }
  return out;
}

QString decodeInput(const std::string& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8);
  QString text = decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
  // The flag tells something only after decoding, because the decoder replaces bad bytes instead
  // of stopping at them.
  if (decoder.hasError()) throw Failure{"input is not valid UTF-8"};
  return text;
}

Json parseInput(const std::string& bytes) {
  // Called only for its exception, so that bad UTF-8 gets its own message before the later checks.
  decodeInput(bytes);
  if (QString::fromStdString(bytes).trimmed().isEmpty()) throw Failure{"input is empty"};
  std::optional<Json> parsed = json::parseBounded(bytes);
  if (!parsed) throw Failure{"input is not valid JSON"};
  if (!parsed->is_object()) throw Failure{"input must be a JSON object"};
  return std::move(*parsed);
}

void writeJson(std::ostream& out, const Json& value) {
  // An indent of -1 keeps the document on one line. With the replace handler, invalid UTF-8 inside
  // a string is written as U+FFFD, where the default handler would throw.
  out << value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace) << '\n';
}

std::string text(const QString& value) { return value.toStdString(); }

int engineConfig(const std::vector<std::string>& options, std::istream& in, std::ostream& out) {
  bool allowLan = true;
  QStringList apps, domains, cidrs;
  for (std::size_t i = 0; i < options.size(); ++i) {
    const std::string& option = options[i];
    if (option == "--no-allow-lan") {
      allowLan = false;
      continue;
    }
    // Each option that takes a value maps to its list, and repeating the option appends. The value
    // is the next argument whatever it looks like: "--app --domain" stores "--domain" as a path.
    QStringList* target = option == "--app"      ? &apps
                          : option == "--domain" ? &domains
                          : option == "--cidr"   ? &cidrs
                                                 : nullptr;
    if (target == nullptr) throw Failure{"unknown option for engine-config: " + option};
    if (i + 1 >= options.size()) throw Failure{option + " needs a value"};
    *target << QString::fromLocal8Bit(options[++i]);
  }
  // Reading starts after every option has passed, so a mistyped option fails without waiting for
  // input.
  const std::string input = readAll(in);
  const QString config = decodeInput(input);
  if (config.trimmed().isEmpty()) throw Failure{"input is empty"};
  try {
    // build gets the document as text, without a pass through parseInput. Its format error becomes
    // a Failure and so the usual single line.
    out << text(WindowsSingboxConfig::build(allowLan, config, apps, domains, cidrs)) << '\n';
  } catch (const SingboxConfigFormatError& e) {
    throw Failure{text(e.message())};
  }
  return 0;
}

int killSwitchEndpoints(std::istream& in, std::ostream& out) {
  const std::string input = readAll(in);
  // The parsed copy serves only the checks here, and extractEndpoints gets the original text. A
  // missing or null "outbounds" passes; any other value that is not a list is refused.
  const Json config = parseInput(input);
  const Json* outbounds = json::member(config, "outbounds");
  if (outbounds != nullptr && !outbounds->is_null() && !outbounds->is_array())
    throw Failure{"\"outbounds\" must be a list"};
  // An explicit array prints as [] when there are no endpoints, where a default Json would print
  // null.
  Json list = Json::array();
  for (const auto& endpoint : WindowsKillSwitch::extractEndpoints(QString::fromStdString(input))) {
    Json map;
    map["ip"] = text(endpoint.ip);
    map["port"] = endpoint.port;
    map["protocol"] = text(endpoint.protocol);
    list.push_back(std::move(map));
  }
  writeJson(out, list);
  return 0;
}

int offers(std::istream& in, std::ostream& out) {
  const Json answer = parseInput(readAll(in));
  GetConfigResponse response;
  try {
    response = GetConfigResponse::fromJson(answer);
  } catch (const VpnApiException& e) {
    throw Failure{text(e.error()) + ": " + text(e.message())};
  } catch (const RecordUnreadable& e) {
    throw Failure{std::string("unreadable_get_config_response: ") + e.what()};
  }
  // Engine configurations carry account credentials: they are never printed.
  Json result;
  result["server_id"] = text(response.serverId);
  // A missing name is written as null, so the key is present in each result.
  result["server_name"] = response.serverName ? Json(text(*response.serverName)) : Json();
  result["country"] = text(response.country);
  Json list = Json::array();
  // Values are picked one by one, so nothing else in an offer reaches the output. Keep credentials
  // out when adding one. The list keeps the order of protocolOffers.
  for (const auto& offer : response.protocolOffers) {
    const auto& d = offer.descriptor;
    Json item;
    item["id"] = text(d.id);
    item["type"] = text(valueName(d.type));
    item["label"] = text(d.label);
    item["transport"] = text(valueName(d.transport));
    item["priority"] = d.priority;
    item["requires_udp"] = d.requiresUdp;
    item["looks_mock"] = offer.looksMock();
    list.push_back(std::move(item));
  }
  result["offers"] = std::move(list);
  writeJson(out, result);
  return 0;
}

int splitProfile(std::istream& in, std::ostream& out) {
  // parseInput would throw on input that has to give the default profile here. The size limit in
  // readAll still applies.
  const std::string input = readAll(in);
  QStringDecoder decoder(QStringDecoder::Utf8);
  QString text = decoder.decode(QByteArrayView(input.data(), qsizetype(input.size())));
  // Unreadable input reads as the default profile, as a damaged stored
  // profile does.
  const auto profile = decoder.hasError() ? WindowsSplitTunnelingProfile::defaults()
                                          : WindowsSplitTunnelingProfile::fromJsonText(text);
  writeJson(out, profile.toJson());
  return 0;
}

// The words of the command line joined by blanks, as one country text.
int country(const std::vector<std::string>& words, std::ostream& out) {
  if (words.empty()) throw Failure{"country needs a country text"};
  std::string joined;
  for (const std::string& word : words) {
    // "New" and "York" give "New York"; empty words at the start add no blank.
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  // This local hides the text() helper, hence the toStdString calls below.
  const QString text = decodeInput(joined);
  const auto orNull = [](const std::optional<QString>& value) {
    return value ? Json(value->toStdString()) : Json(nullptr);
  };
  writeJson(out, Json{{"text", text.toStdString()},
                      {"key", normalizeCountryKey(text).toStdString()},
                      {"code", orNull(countryIso2(text))},
                      {"label", countryLabel(text).toStdString()},
                      {"emoji", orNull(countryFlagEmoji(text))},
                      {"flag_url", orNull(countryFlagUrl(text))}});
  return 0;
}

}  // namespace

int runTarlixctl(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                 std::ostream& err) {
  try {
    if (args.empty()) throw Failure{"missing command; run tarlixctl --help"};
    const std::string& command = args.front();
    const std::vector<std::string> options(args.begin() + 1, args.end());
    if (command == "--help" || command == "-h" || command == "help") {
      out << kUsage;
      return 0;
    }
    // These two need their options. The other commands share one signature and take none, so one
    // pointer and one check serve them all. main tests isKillSwitchCommand first and handles those
    // commands itself, so they have no branch here.
    if (command == "engine-config") return engineConfig(options, in, out);
    if (command == "country") return country(options, out);
    int (*plain)(std::istream&, std::ostream&) = command == "killswitch-endpoints" ? killSwitchEndpoints
                                                 : command == "offers"             ? offers
                                                 : command == "split-profile"      ? splitProfile
                                                                                   : nullptr;
    if (plain == nullptr) throw Failure{"unknown command; run tarlixctl --help"};
    if (!options.empty()) throw Failure{command + " takes no options"};
    return plain(in, out);
  } catch (const Failure& failure) {
    err << "tarlixctl: " << failure.message << '\n';
  } catch (const std::exception& e) {
    err << "tarlixctl: unexpected failure: " << e.what() << '\n';
  }
  return kBadInput;
}

}  // namespace tarlix
