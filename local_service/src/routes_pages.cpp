// Browser pages: the messenger bot, the Google sign-in stand-in, the payment
// page, referral links and the update download.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "core.h"
#include "util.h"

namespace tarlix::local {

namespace {

// Carries a value from one page to the next request through the browser. Name and value sit inside
// double-quoted attributes, so both must be escaped; a raw quote would end the attribute early.
std::string hidden(const std::string& name, const std::string& value) {
  return "<input type=\"hidden\" name=\"" + htmlEscape(name) + "\" value=\"" + htmlEscape(value) + "\">";
}

// The visible counterpart of hidden, with value as the prefilled text that the user may change. It
// takes plain text and escapes it itself, so callers must not escape first.
std::string field(const std::string& label, const std::string& name, const std::string& value) {
  return "<label>" + htmlEscape(label) + "<br><input name=\"" + htmlEscape(name) + "\" value=\"" + htmlEscape(value) +
         "\"></label>";
}

// The detached Ed25519 signature (64 raw bytes) of data with the PEM key in keyPath.
std::string ed25519Signature(const std::string& keyPath, const std::string& data) {
  // The deleter closes the file on every way out, including the throws below, and is not run when
  // fopen returned null.
  std::unique_ptr<FILE, int (*)(FILE*)> keyFile(std::fopen(keyPath.c_str(), "rb"), &std::fclose);
  if (!keyFile) throw ApiError{500, "signing_key_unreadable", "Ключ подписи недоступен."};
  // Returns null when the file holds no readable PEM key; that case is caught in the combined
  // check below.
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(PEM_read_PrivateKey(keyFile.get(), nullptr, nullptr, nullptr),
                                                     &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::string signature(64, '\0');
  size_t size = signature.size();
  // The order matters: the null tests guard the calls after them, and the type test refuses keys
  // of other algorithms. Ed25519 takes no separate digest, hence the null digest argument, and
  // OpenSSL signs with it only in one call over the whole data, not in chunks. size holds the
  // buffer length going in and the signature length coming out.
  if (!key || !context || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519 ||
      EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    throw ApiError{500, "signing_failed", "Подпись не создана."};
  }
  signature.resize(size);
  return signature;
}

// Accepts 1 to 15 ASCII digits. Leading zeros pass, so the text must not be assumed to be in its
// shortest form.
bool isDigits(const std::string& text) {
  if (text.empty() || text.size() > 15) return false;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
  }
  return true;
}

// A form value: trimmed, valid UTF-8, at most maxChars characters.
std::string formValue(const httplib::Request& req, const char* key, std::size_t maxChars) {
  std::string v = trim(req.get_param_value(key));
  // Validity is tested before the length is counted. The limit is in characters, so 64 Cyrillic
  // letters fit a limit of 64 although they take 128 bytes. A missing field yields an empty string
  // and passes, so handlers that need a value must test for empty themselves.
  if (!isValidUtf8(v) || utf8Length(v) > maxChars) throw ApiError{400, "invalid_form", std::string("Недопустимое значение поля ") + key};
  return v;
}

// Any purpose other than link or delete gets the sign-in text, so a new kind of challenge needs
// its own line here.
const char* purposeText(const std::string& purpose) {
  if (purpose == "link") return "Привязка Telegram к аккаунту Tarlix.";
  if (purpose == "delete") return "Подтверждение удаления аккаунта Tarlix.";
  return "Вход в Tarlix.";
}

}  // namespace

void registerPageRoutes(LocalService::Core& core) {
  using Kind = LocalService::Core::Kind;
  auto& s = core.server;
  auto* c = &core;

  // ------------------------------------------------------- messenger bot

  s.Get(R"(/tg/(\w+))", core.wrap(Kind::Page, [c](const httplib::Request& req, httplib::Response& res) {
    const std::string code = formValue(req, "start", 128);
    std::string purpose;
    std::int64_t expires = 0;
    // Challenges are stored under the SHA-256 of their code, so the code is hashed before the
    // lookup. With no match the callback does not run and purpose stays empty.
    c->db.query("SELECT purpose, expires_at FROM challenges WHERE code_hash = ?", {sha256Hex(code)},
                [&](const DbRow& row) {
                  purpose = row.text(0);
                  expires = row.integer(1);
                });
    // Must come before the expiry test: without a row expires is still 0, and an unknown code
    // would be answered as expired with 410 instead of 404.
    if (code.empty() || purpose.empty()) throw ApiError{404, "challenge_not_found", "Код не найден. Запустите вход заново."};
    // The moment of expiry already counts as expired: with expires_at 1000, a request at 1000 gets
    // 410 and one at 999 still gets the form.
    if (expires <= c->now()) throw ApiError{410, "challenge_expired", "Код истёк. Запустите вход заново."};
    // The bot name is whatever the address held; it is only shown and carried on to the form's
    // target. Opening this page changes nothing, as the confirmation happens in the POST handler.
    const std::string action = "/tg/" + req.matches[1].str() + "/start";
    sendHtml(res, "@" + req.matches[1].str(),
             "<p>" + htmlEscape(purposeText(purpose)) + " Нажмите Start, чтобы подтвердить.</p>"
             "<form method=\"post\" action=\"" + htmlEscape(action) + "\">" + hidden("code", code) +
                 field("Telegram ID", "telegram_id", "700000001") + field("Username", "alias", "tarlix_tester") +
                 field("Имя", "display_name", "") + "<button type=\"submit\">Start</button></form>");
  }));

  s.Post(R"(/tg/(\w+)/start)", core.wrap(Kind::Page, [c](const httplib::Request& req, httplib::Response& res) {
    const std::string code = formValue(req, "code", 128);
    const std::string telegramId = formValue(req, "telegram_id", 15);
    // Also refuses an empty field, which formValue lets through.
    if (!isDigits(telegramId)) throw ApiError{400, "invalid_telegram_id", "Telegram ID — это число."};
    const std::string alias = formValue(req, "alias", 64);
    const std::string name = formValue(req, "display_name", 64);
    if (code.empty()) throw ApiError{404, "challenge_not_found", "Код не найден."};
    c->confirmTelegramChallenge(code, telegramId, alias, name);
    sendHtml(res, "Готово", "<p>Подтверждено. Вернитесь в приложение Tarlix.</p>");
  }));

  // ------------------------------------------------------- Google sign-in

  s.Get("/oauth/google/authorize", core.wrap(Kind::Page, [](const httplib::Request& req, httplib::Response& res) {
    const std::string clientId = formValue(req, "client_id", 256);
    const std::string redirect = formValue(req, "redirect_uri", 512);
    const std::string state = formValue(req, "state", 512);
    const std::string nonce = formValue(req, "nonce", 512);
    if (clientId.empty()) throw ApiError{400, "invalid_request", "Не указан client_id."};
    // Checked before the form is built, so a sign-in whose answer could not be delivered to a
    // local application stops here.
    if (!isLoopbackHttpUrl(redirect)) {
      throw ApiError{400, "invalid_request", "redirect_uri должен быть адресом http://127.0.0.1:PORT/path."};
    }
    if (req.get_param_value("response_type") != "id_token") {
      throw ApiError{400, "unsupported_response_type", "Поддерживается только response_type=id_token."};
    }
    // This handler stores nothing, so redirect_uri and state travel in hidden fields and the
    // approve handler reads them back from the post.
    const std::string form = "<form method=\"post\" action=\"/oauth/google/approve\">" + hidden("redirect_uri", redirect) +
                             hidden("state", state) + hidden("nonce", nonce);
    sendHtml(res, "Вход через Google",
             "<p>Приложение " + htmlEscape(clientId) + " запрашивает вход.</p>" + form +
                 field("E-mail", "email", "tester@tarlix.local") + field("Имя", "name", "Tarlix Tester") +
                 "<button type=\"submit\" name=\"action\" value=\"allow\">Продолжить</button>"
                 "<button class=\"secondary\" type=\"submit\" name=\"action\" value=\"deny\">Отмена</button></form>");
  }));

  s.Post("/oauth/google/approve", core.wrap(Kind::Page, [c](const httplib::Request& req, httplib::Response& res) {
    const std::string redirect = formValue(req, "redirect_uri", 512);
    const std::string state = formValue(req, "state", 512);
    // Checked again because the value now comes from the posted form, not from the authorize
    // handler.
    if (!isLoopbackHttpUrl(redirect)) {
      throw ApiError{400, "invalid_request", "redirect_uri должен быть адресом http://127.0.0.1:PORT/path."};
    }
    // state goes back unchanged with either outcome, so the application can match the answer to
    // its request. Exactly one of id_token and error joins it.
    std::string fields = hidden("state", state);
    if (req.get_param_value("action") == "allow") {
      const std::string email = formValue(req, "email", 254);
      const std::string name = formValue(req, "name", 64);
      if (email.find('@') == std::string::npos || email.find_first_of(" \t<>\"") != std::string::npos) {
        throw ApiError{400, "invalid_email", "Неверный e-mail."};
      }
      fields += hidden("id_token", c->issueGoogleIdToken(toLower(email), name));
    } else {
      // Everything except "allow" is a refusal, a missing action included. The e-mail is not
      // checked in that case, so cancelling works with an invalid one.
      fields += hidden("error", "access_denied");
    }
    // Hands the answer to the application's loopback address as a form post.
    sendHtml(res, "Возврат в приложение",
             "<form id=\"back\" method=\"post\" action=\"" + htmlEscape(redirect) + "\">" + fields +
                 "<button type=\"submit\">Вернуться в приложение</button></form>"
                 "<script>document.getElementById('back').submit();</script>");
  }));

  // ------------------------------------------------------- payment page

  s.Get(R"(/pay/(pi_[a-z0-9]{1,40}))", core.wrap(Kind::Page, [c](const httplib::Request& req, httplib::Response& res) {
    const std::string id = req.matches[1].str();
    // Tells a missing intent from one that was read, without relying on the contents of its
    // columns.
    bool found = false;
    std::string status, currency;
    std::int64_t amount = 0;
    c->db.query("SELECT status, amount_cents, currency FROM intents WHERE id = ?", {id}, [&](const DbRow& row) {
      found = true;
      status = row.text(0);
      amount = row.integer(1);
      currency = row.text(2);
    });
    if (!found) throw ApiError{404, "intent_not_found", "Платёж не найден."};
    // Only a pending intent gets the buttons, so reloading the page after payment shows the
    // outcome. Every status other than pending and paid is shown as cancelled.
    if (status != "pending") {
      sendHtml(res, "Оплата", std::string("<p>") + (status == "paid" ? "Платёж уже оплачен." : "Платёж отменён.") + "</p>");
      return;
    }
    // Cents become a decimal text without floating point; the extra zero pads remainders below
    // ten. 905 gives "9.05", 1250 gives "12.50" and 900 gives "9.00", each followed by the
    // currency.
    const std::string sum = std::to_string(amount / 100) + "." + (amount % 100 < 10 ? "0" : "") +
                            std::to_string(amount % 100) + " " + currency;
    // The form names no action, so the browser posts to this same address and reaches the handler
    // below with the same intent id.
    sendHtml(res, "Оплата подписки",
             "<p>К оплате: " + htmlEscape(sum) + "</p><form method=\"post\">"
             "<button type=\"submit\" name=\"action\" value=\"pay\">Оплатить</button>"
             "<button class=\"secondary\" type=\"submit\" name=\"action\" value=\"cancel\">Отменить</button></form>");
  }));

  s.Post(R"(/pay/(pi_[a-z0-9]{1,40}))", core.wrap(Kind::Page, [c](const httplib::Request& req, httplib::Response& res) {
    const std::string action = req.get_param_value("action");
    // Stricter than the sign-in page: an unknown or missing action is an error and leaves the
    // intent untouched instead of counting as a cancel.
    if (action != "pay" && action != "cancel") throw ApiError{400, "invalid_action", "Неизвестное действие."};
    c->markIntent(req.matches[1].str(), action == "pay");
    sendHtml(res, "Оплата",
             action == "pay" ? "<p>Оплата прошла. Вернитесь в приложение Tarlix.</p>"
                             : "<p>Платёж отменён. Вернитесь в приложение Tarlix.</p>");
  }));

  // ------------------------------------------------------- referral, download

  s.Get(R"(/r/([A-Za-z0-9]{1,32}))", core.wrap(Kind::Page, [](const httplib::Request& req, httplib::Response& res) {
    // Only displays the code; nothing is stored or looked up, so an unknown code gets the same
    // page.
    sendHtml(res, "Приглашение в Tarlix",
             "<p>Установите Tarlix и войдите — код приглашения <b>" + htmlEscape(req.matches[1].str()) +
                 "</b> будет учтён при регистрации.</p>");
  }));

  // Any name serves the update file; a name ending in ".sig" its signature.
  s.Get(R"(/downloads/([A-Za-z0-9._-]{1,64}))", core.wrap(Kind::Page, [c](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1].str();
    // The size test keeps the subtraction from wrapping and makes a bare ".sig" serve the file
    // itself. For "app.sig", 7 characters long, the comparison starts at position 3.
    const bool signature = name.size() > 4 && name.compare(name.size() - 4, 4, ".sig") == 0;
    if (c->options.updateFile.empty()) throw ApiError{404, "not_found", "Файл обновления не настроен."};
    if (signature && c->options.updateSigningKey.empty()) throw ApiError{404, "not_found", "Подпись не настроена."};
    // Opens the configured path; the requested name never becomes part of it. Binary mode keeps
    // the bytes unchanged on Windows, where text mode would translate line ends and the signature
    // would no longer fit the file.
    std::ifstream in(c->options.updateFile, std::ios::binary);
    if (!in) throw ApiError{404, "not_found", "Файл обновления недоступен."};
    std::ostringstream data;
    // The whole file is held in memory, which the one-call signing needs too.
    data << in.rdbuf();
    if (signature) {
      // Signed anew on each request from the bytes just read, so replacing the update file needs
      // no separate signature file.
      res.set_content(ed25519Signature(c->options.updateSigningKey, data.str()), "application/octet-stream");
    } else {
      res.set_content(data.str(), "application/octet-stream");
    }
  }));
}

}  // namespace tarlix::local
