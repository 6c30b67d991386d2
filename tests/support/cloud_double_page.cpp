/*
 * Plays the account side of a test cloud: client login sessions, the browser sign-in pages that
 * decide them, the user's profile and the inspiration lists. The constructor hooks handlers into a
 * CloudDouble; a session opened over HTTP stays PENDING until a sign-in form, a test call or
 * auto-confirm settles it, and the next poll hands over the tokens issued at confirmation. Those
 * access tokens then admit the profile and inspiration requests, with balances kept in the
 * CloudTaskService. HTTP handlers and test setters share the state under one mutex, and methods
 * ending in `_locked` expect the caller to hold it.
 */
#include "support/cloud_double_page.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "platform/random_id.h"

namespace vantro::testing {
namespace {

using nlohmann::json;

constexpr std::string_view kSessionsPath = "/auth/client-login/sessions";
// The trailing slash makes this the part to cut off a poll's path, so that what remains is the
// session id alone.
constexpr std::string_view kSessionPrefix = "/auth/client-login/sessions/";
constexpr std::string_view kBearer = "Bearer ";
constexpr std::chrono::seconds kSessionLifetime{600};
constexpr int kDefaultPageSize = 30;
// The website's language forms: English pages have no language segment.
constexpr std::string_view kSiteLanguages[] = {"", "zh-CN", "zh-TW", "es", "pt", "ja-JP", "fr"};

// The status goes out twice, as the HTTP status and as "statusCode" in the body, so both come from
// the one argument.
CloudAnswer message_answer(int status, std::string_view message) {
    return CloudAnswer::json(json{{"statusCode", status}, {"message", message}}.dump(), status);
}

CloudAnswer html_answer(std::string body, int status = 200) {
    CloudAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    answer.content_type = "text/html; charset=utf-8";
    return answer;
}

// Formats in UTC with whole seconds; the epoch itself gives "1970-01-01T00:00:00Z". gmtime_r fills
// a local struct, so request threads share no buffer.
std::string iso_time(std::chrono::system_clock::time_point point) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(point);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// Throws when no random bytes can be had, so an id or token is not handed out without its random
// tail.
std::string random_part(std::size_t bytes) {
    auto hex = platform::random_hex(bytes);
    if (!hex) throw std::runtime_error("no random bytes: " + hex.message());
    return std::move(hex).value();
}

// Works in one pass over the input, so the ampersands it writes are not escaped again: "<&"
// becomes "&lt;&amp;".
std::string html_escaped(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            case '\'': escaped += "&#39;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

// Decodes form style, where '+' means a space. An escape that is cut short or not hexadecimal is
// kept as it stands: "%41" gives "A", while "a%2" and "%zz" come back unchanged.
std::string percent_decoded(std::string_view text) {
    std::string decoded;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '+') {
            decoded += ' ';
        } else if (text[at] == '%' && at + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[at + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[at + 2]))) {
            decoded += static_cast<char>(std::stoi(std::string(text.substr(at + 1, 2)), nullptr, 16));
            at += 2;
        } else {
            decoded += text[at];
        }
    }
    return decoded;
}

// A field of a form body ("session=abc&x=1"), as a browser posts it.
std::string form_field(std::string_view body, std::string_view name) {
    // Takes one name=value pair per round and returns the first match. In "x=1&session=a%20b" the
    // second round yields "a b". A field that is absent, has no '=' or is empty reads as an empty
    // string in each case.
    while (!body.empty()) {
        const auto end = body.find('&');
        std::string_view pair = body.substr(0, end);
        const auto equals = pair.find('=');
        // Pairs are split before decoding, so an encoded '&' or '=' inside a value does not break
        // it up. Without an '=' the whole pair counts as the name.
        if (percent_decoded(pair.substr(0, equals)) == name)
            return equals == std::string_view::npos ? std::string() : percent_decoded(pair.substr(equals + 1));
        if (end == std::string_view::npos) break;
        body.remove_prefix(end + 1);
    }
    return {};
}

// Title and body go in unescaped because the body carries markup; callers must escape any variable
// text first. An empty language is written as lang="en".
std::string page_html(std::string_view language, std::string_view title, std::string_view body) {
    return "<!doctype html><html lang=\"" + std::string(language.empty() ? "en" : language) +
           "\"><head><meta charset=\"utf-8\"><title>" + std::string(title) + "</title></head><body><main>" +
           std::string(body) + "</main></body></html>";
}

// The unsigned char parameter matters: std::tolower is undefined for negative values, which bytes
// above 127 can be as plain char.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Accepts one to six digits and nothing else, so std::stoi can neither throw nor overflow. "30"
// gives 30 and "007" gives 7, while "0", "-1", "1.5" and "1000000" give none.
std::optional<int> positive_number(const std::optional<std::string>& text) {
    if (!text || text->empty() || text->size() > 6 ||
        text->find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int value = std::stoi(*text);
    return value > 0 ? std::optional(value) : std::nullopt;
}

json default_categories() {
    return json::array({{{"id", "cat-apparel"}, {"name", "Apparel"}},
                        {{"id", "cat-home"}, {"name", "Home & Living"}},
                        {{"id", "cat-beauty"}, {"name", "Beauty"}}});
}

// An image set packs two images into each of three strings, joined by "@@": media addresses,
// prompts and configs. The order must agree across them, so the first image goes with "front view"
// and ratio 1:1, the second with "side view" and 3:4.
json inspiration(std::string id, std::string name, std::string category_id, std::string category_name,
                 std::string media_type) {
    const std::string media = "https://media.example.com/" + id;
    return {{"id", id},
            {"name", name},
            {"categoryId", category_id},
            {"categoryName", category_name},
            {"mediaType", media_type},
            {"mediaUrl", media_type == "image_set" ? media + "-1.jpg@@" + media + "-2.jpg" : media + ".jpg"},
            {"coverUrl", media + "-cover.jpg"},
            {"presetPrompt", media_type == "image_set" ? "front view@@side view" : "a " + lower(name)},
            {"presetConfig", media_type == "image_set" ? R"({"ratio":"1:1"}@@{"ratio":"3:4"})" : R"({"ratio":"1:1"})"}};
}

// Category ids repeat those of default_categories(), so filtering works without setup: "cat-home"
// finds insp-3 and insp-4, and adding mediaType "image" leaves insp-4.
json default_inspirations() {
    return json::array({inspiration("insp-1", "Linen shirt on a beach", "cat-apparel", "Apparel", "image"),
                        inspiration("insp-2", "Denim jacket turntable", "cat-apparel", "Apparel", "video"),
                        inspiration("insp-3", "Ceramic mug set", "cat-home", "Home & Living", "image_set"),
                        inspiration("insp-4", "Scented candle by a window", "cat-home", "Home & Living", "image"),
                        inspiration("insp-5", "Lipstick close-up", "cat-beauty", "Beauty", "image")});
}

}  // namespace

// The handlers capture `this` and use the two references, so this object, the cloud and the ledger
// must all stay alive for as long as the cloud may still dispatch requests.
CloudPageService::CloudPageService(CloudDouble& cloud, CloudTaskService& ledger)
    : cloud_(cloud), ledger_(ledger), categories_(default_categories()), inspirations_(default_inspirations()) {
    cloud_.route("POST", std::string(kSessionsPath), [this](const RecordedRequest& request) { return open_session(request); });
    cloud_.route_below("GET", std::string(kSessionPrefix), [this](const RecordedRequest& request) { return poll_session(request); });
    cloud_.route("GET", "/users/me", [this](const RecordedRequest& request) { return user_profile(request); });
    cloud_.route("GET", "/inspirations/categories", [this](const RecordedRequest& request) { return categories(request); });
    cloud_.route("GET", "/inspirations", [this](const RecordedRequest& request) { return inspirations(request); });

    cloud_.route_site("GET", "/sign-in", [this](const RecordedRequest& request) { return sign_in_page(request); });
    cloud_.route_site("POST", "/sign-in/confirm",
                      [this](const RecordedRequest& request) { return sign_in_decision(request, true); });
    cloud_.route_site("POST", "/sign-in/cancel",
                      [this](const RecordedRequest& request) { return sign_in_decision(request, false); });
    // Registers "/contact" for the empty language and "/fr/contact" for "fr". The lambdas copy the
    // string_view, which stays valid after the loop because it points at string literals.
    for (std::string_view language : kSiteLanguages) {
        const std::string prefix = language.empty() ? "" : "/" + std::string(language);
        cloud_.route_site("GET", prefix + "/contact", [language](const RecordedRequest&) {
            return html_answer(page_html(language, "Contact us", "<h1>Contact us</h1><p>support@example.com</p>"));
        });
        cloud_.route_site("GET", prefix + "/account", [language](const RecordedRequest&) {
            return html_answer(page_html(language, "Account settings", "<h1>Account settings</h1>"));
        });
    }
}

// Lists the sessions in the order they were added. A status is the stored one: a session whose
// lifetime has run out still reads PENDING here until a poll marks it EXPIRED.
std::vector<LoginSessionView> CloudPageService::login_sessions() const {
    std::lock_guard lock(mutex_);
    std::vector<LoginSessionView> views;
    // at() relies on every id in session_order_ having an entry in sessions_; both places that add
    // a session fill the two under the same lock.
    for (const auto& id : session_order_) views.push_back(sessions_.at(id).view);
    return views;
}

std::optional<LoginSessionView> CloudPageService::login_session(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto found = sessions_.find(id);
    if (found == sessions_.end()) return std::nullopt;
    return found->second.view;
}

// Needs mutex_ held. The access token goes into the vector, which keeps the order of issue, and
// into the set, which bearer_of() searches, and it gets an account with the profile's starting
// balance. The refresh token is recorded in neither, so it does not work as a bearer.
std::pair<std::string, std::string> CloudPageService::issue_tokens_locked() {
    std::string access = "access." + profile_.user_id + "." + random_part(16);
    std::string refresh = "refresh." + profile_.user_id + "." + random_part(16);
    tokens_.push_back(access);
    token_set_.insert(access);
    ledger_.open_account(access, profile_.starting_balance);
    return {std::move(access), std::move(refresh)};
}

// Needs mutex_ held. Only a PENDING session can be confirmed, so repeating the call returns false
// and issues no second pair of tokens.
bool CloudPageService::confirm_locked(LoginSession& session, bool without_session) {
    if (session.view.status != "PENDING") return false;
    session.view.status = "CONFIRMED";
    session.without_session = without_session;
    // Without a session no tokens are issued and no account is opened; the poll then reports
    // CONFIRMED with a null "session".
    if (!without_session) std::tie(session.access_token, session.refresh_token) = issue_tokens_locked();
    return true;
}

bool CloudPageService::confirm(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto found = sessions_.find(id);
    return found != sessions_.end() && confirm_locked(found->second, false);
}

bool CloudPageService::confirm_without_session(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto found = sessions_.find(id);
    return found != sessions_.end() && confirm_locked(found->second, true);
}

// Ends the session by hand, whatever lifetime it has left. False means the id is unknown or the
// session was already settled.
bool CloudPageService::expire(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto found = sessions_.find(id);
    if (found == sessions_.end() || found->second.view.status != "PENDING") return false;
    found->second.view.status = "EXPIRED";
    return true;
}

// Only a PENDING session can be canceled, so tokens issued by an earlier confirmation are not
// taken back.
bool CloudPageService::cancel(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto found = sessions_.find(id);
    if (found == sessions_.end() || found->second.view.status != "PENDING") return false;
    found->second.view.status = "CANCELED";
    return true;
}

// Read when a session is opened, so sessions already pending keep waiting for a decision.
void CloudPageService::set_auto_confirm(bool enabled) {
    std::lock_guard lock(mutex_);
    auto_confirm_ = enabled;
}

// With no value, opening a session announces 5 seconds and polls leave the field out; with a
// value, both carry it.
void CloudPageService::set_poll_interval(std::optional<int> seconds) {
    std::lock_guard lock(mutex_);
    poll_interval_ = seconds;
}

void CloudPageService::set_confirm_any_session(bool enabled) {
    std::lock_guard lock(mutex_);
    confirm_any_ = enabled;
}

// While an address is set, each poll is answered with a redirect there; no value ends that.
void CloudPageService::redirect_polls_to(std::optional<std::string> base_url) {
    std::lock_guard lock(mutex_);
    redirect_polls_to_ = std::move(base_url);
}

// A session that already exists satisfies the wait at once, and the newest id is returned. A test
// that wants a later session must therefore compare the id with those it knows. None comes back
// after the timeout.
std::optional<std::string> CloudPageService::wait_for_login_session(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    if (!opened_.wait_for(lock, timeout, [this] { return !session_order_.empty(); })) return std::nullopt;
    return session_order_.back();
}

// Affects later answers and later tokens. Tokens already issued keep the old user id in their
// text, and their accounts keep their balance.
void CloudPageService::set_profile(PageProfile profile) {
    std::lock_guard lock(mutex_);
    profile_ = std::move(profile);
}

PageProfile CloudPageService::profile() const {
    std::lock_guard lock(mutex_);
    return profile_;
}

// Reopens the account of each token issued or added so far. Tokens issued afterwards start from
// the profile's starting balance, not from this figure.
void CloudPageService::set_balance(int balance) {
    std::lock_guard lock(mutex_);
    for (const auto& token : tokens_) ledger_.open_account(token, balance);
}

std::vector<std::string> CloudPageService::issued_access_tokens() const {
    std::lock_guard lock(mutex_);
    return tokens_;
}

// A token added twice is listed once, but its account is opened again with the starting balance.
void CloudPageService::add_access_token(const std::string& token) {
    std::lock_guard lock(mutex_);
    if (token_set_.insert(token).second) tokens_.push_back(token);
    ledger_.open_account(token, profile_.starting_balance);
}

void CloudPageService::set_inspiration_categories(nlohmann::json categories) {
    std::lock_guard lock(mutex_);
    categories_ = std::move(categories);
}

// The items are not checked here. inspirations() reads them with value(), so each must be an
// object; a filter field that is missing counts as an empty string.
void CloudPageService::set_inspirations(nlohmann::json items) {
    std::lock_guard lock(mutex_);
    inspirations_ = std::move(items);
}

CloudAnswer CloudPageService::open_session(const RecordedRequest& request) {
    // With exceptions off, malformed JSON yields a discarded value, which ends in the 400 answer
    // below and not in a throw.
    json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) body = nullptr;
    // The null default makes a missing key fail is_string() in the same way as a value of another
    // type.
    if (!body.is_object() || !body.value("clientType", json()).is_string() || !body.value("deviceId", json()).is_string())
        return message_answer(400, "clientType and deviceId are required");

    std::lock_guard lock(mutex_);
    LoginSession session;
    // The counter alone keeps the ids distinct within this service; the random part makes them
    // hard to mix up between services and runs.
    session.view.id = "cls-" + std::to_string(next_session_++) + "-" + random_part(8);
    session.view.status = "PENDING";
    session.view.login_url = cloud_.origin() + "/sign-in?session=" + session.view.id;
    session.view.create_body = body;
    session.expires_at = std::chrono::system_clock::now() + kSessionLifetime;
    // The opening answer does not mention the confirmation. The client still has to poll, and its
    // first poll brings the tokens.
    if (auto_confirm_) confirm_locked(session, false);
    // Copied because the session is moved into the map before the id is appended to the order.
    const std::string id = session.view.id;
    json answer{{"sessionId", id},
                {"loginUrl", session.view.login_url},
                {"expiresAt", iso_time(session.expires_at)},
                {"expiresInSeconds", kSessionLifetime.count()},
                {"pollIntervalSeconds", poll_interval_ ? json(*poll_interval_) : json(5)}};
    sessions_.emplace(id, std::move(session));
    session_order_.push_back(id);
    opened_.notify_all();
    return CloudAnswer::json(answer.dump(), 201);
}

// Needs mutex_ held, and changes the session as it reads: it may expire it or mark its tokens as
// handed over.
json CloudPageService::status_record_locked(LoginSession& session) {
    const auto now = std::chrono::system_clock::now();
    // Must come before the record is built, so the poll that finds the lifetime over already
    // reports EXPIRED. A CONFIRMED session is left alone and can still hand over its tokens late.
    if (session.view.status == "PENDING" && now >= session.expires_at) session.view.status = "EXPIRED";
    // Rounds towards zero, so 90.7 seconds left reads as 90; the maximum below keeps a lapsed
    // session at 0.
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(session.expires_at - now).count();
    json record{{"sessionId", session.view.id},
                {"status", session.view.status},
                {"expiresAt", iso_time(session.expires_at)},
                {"expiresInSeconds", std::max<long long>(0, left)}};
    if (poll_interval_) record["pollIntervalSeconds"] = *poll_interval_;
    // The tokens go out once: a confirmed session read again has none left.
    if (session.view.status == "CONFIRMED" && !session.without_session && !session.view.tokens_handed_over) {
        session.view.tokens_handed_over = true;
        record["session"] = {{"userId", profile_.user_id},     {"account", profile_.account},
                             {"nickname", profile_.nickname},  {"phone", profile_.phone},
                             {"accessToken", session.access_token}, {"refreshToken", session.refresh_token}};
    } else if (session.view.status == "CONFIRMED") {
        // Reached when the session was confirmed without one, or when an earlier poll took the
        // tokens: the first poll carries them, the second gets null.
        record["session"] = nullptr;
    }
    return record;
}

CloudAnswer CloudPageService::poll_session(const RecordedRequest& request) {
    const std::string id = percent_decoded(request.path.substr(kSessionPrefix.size()));
    std::lock_guard lock(mutex_);
    // Checked before the lookup, so even unknown ids are redirected, and a local session neither
    // expires nor gives up its tokens while this is set.
    if (redirect_polls_to_) {
        return CloudAnswer::redirect(302, *redirect_polls_to_ + std::string(kSessionPrefix) + id);
    }
    auto found = sessions_.find(id);
    // An id opened on another cloud is unknown here. It is entered as a new session and confirmed
    // at once with this service's own tokens, so a redirected poll succeeds; the stored entry
    // makes the next poll an ordinary repeat.
    if (found == sessions_.end() && confirm_any_) {
        LoginSession session;
        session.view.id = id;
        session.view.status = "PENDING";
        session.expires_at = std::chrono::system_clock::now() + kSessionLifetime;
        confirm_locked(session, false);
        found = sessions_.emplace(id, std::move(session)).first;
        session_order_.push_back(id);
    }
    if (found == sessions_.end()) return message_answer(404, "login session not found");
    return CloudAnswer::json(status_record_locked(found->second).dump());
}

// Needs mutex_ held. The scheme is matched exactly, with its capital and one space, and the token
// must be one this service has issued or been given; otherwise the result is none and callers
// answer 401.
std::optional<std::string> CloudPageService::bearer_of(const RecordedRequest& request) const {
    auto authorization = request.header("Authorization");
    if (!authorization || !authorization->starts_with(kBearer)) return std::nullopt;
    std::string token = authorization->substr(kBearer.size());
    if (!token_set_.contains(token)) return std::nullopt;
    return token;
}

CloudAnswer CloudPageService::user_profile(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    auto token = bearer_of(request);
    if (!token) return CloudAnswer::status_only(401);
    const int balance = ledger_.balance(*token);
    // Splits the balance into two parts that add up to it, capping membership points at what is
    // left. With 100 membership points, a balance of 250 gives 100 and 150, and a balance of 60
    // gives 60 and 0. The inner maximum keeps the upper bound at 0 or more, which std::clamp
    // needs.
    const int membership = std::clamp(profile_.membership_points, 0, std::max(balance, 0));
    json profile{{"userId", profile_.user_id},
                 {"account", profile_.account},
                 {"nickname", profile_.nickname},
                 {"avatarUrl", profile_.avatar_url},
                 {"phone", profile_.phone},
                 {"level", profile_.level},
                 {"pointsBalance", balance},
                 {"points", {{"membership", membership}, {"recharge", balance - membership}}},
                 {"membership", profile_.membership}};
    return CloudAnswer::json(profile.dump());
}

CloudAnswer CloudPageService::categories(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    if (!bearer_of(request)) return CloudAnswer::status_only(401);
    return CloudAnswer::json(categories_.dump());
}

// Parameters are checked before the bearer, so a bad page is a 400 even without a token. "page" is
// required.
CloudAnswer CloudPageService::inspirations(const RecordedRequest& request) {
    const auto page = positive_number(request.query_value("page"));
    // The default of 30 applies only when pageSize is absent; one that is present but invalid,
    // such as "0", is refused.
    const auto page_size = request.query_value("pageSize") ? positive_number(request.query_value("pageSize"))
                                                            : std::optional(kDefaultPageSize);
    if (!page || !page_size) return message_answer(400, "page and pageSize must be positive whole numbers");
    const auto category = request.query_value("categoryId");
    const auto media_type = request.query_value("mediaType");
    const std::string search = lower(request.query_value("q").value_or(""));

    std::lock_guard lock(mutex_);
    if (!bearer_of(request)) return CloudAnswer::status_only(401);
    json matching = json::array();
    for (const auto& item : inspirations_) {
        if (category && item.value("categoryId", "") != *category) continue;
        if (media_type && item.value("mediaType", "") != *media_type) continue;
        // Matches the text, ignoring case, anywhere in the name or the preset prompt: "MUG" finds
        // "Ceramic mug set".
        if (!search.empty() && lower(item.value("name", "")).find(search) == std::string::npos &&
            lower(item.value("presetPrompt", "")).find(search) == std::string::npos)
            continue;
        matching.push_back(item);
    }
    // Pages count from 1. With five matches and a page size of 2, page 2 starts at index 2 and has
    // more (4 < 5); page 3 starts at 4, holds one item and is the last. Widening before the
    // multiplication matters, as two six-digit factors would overflow int. A page past the end is
    // empty, not an error.
    const std::size_t first = static_cast<std::size_t>(*page - 1) * static_cast<std::size_t>(*page_size);
    json items = json::array();
    for (std::size_t at = first; at < matching.size() && at < first + static_cast<std::size_t>(*page_size); ++at)
        items.push_back(matching[at]);
    const bool has_more = first + static_cast<std::size_t>(*page_size) < matching.size();
    return CloudAnswer::json(json{{"items", items}, {"page", *page}, {"hasMore", has_more}}.dump());
}

CloudAnswer CloudPageService::sign_in_page(const RecordedRequest& request) {
    const std::string id = request.query_value("session").value_or("");
    {
        // The lock is confined to this block because profile(), called below for the account name,
        // locks the same mutex.
        std::lock_guard lock(mutex_);
        auto found = sessions_.find(id);
        if (found == sessions_.end() || found->second.view.status != "PENDING")
            return html_answer(page_html("", "Sign in", "<h1>Sign in</h1><p>This sign-in link is no longer valid.</p>"),
                               410);
    }
    // Both forms carry the id in this hidden field, and sign_in_decision() reads it back from the
    // posted body. It is escaped because it sits inside a quoted attribute.
    const std::string field = "<input type=\"hidden\" name=\"session\" value=\"" + html_escaped(id) + "\">";
    return html_answer(page_html("", "Sign in to VANTRO",
                                 "<h1>Sign in to VANTRO</h1><p>A desktop app asks to sign in as " +
                                     html_escaped(profile().account) + ".</p>"
                                     "<form method=\"post\" action=\"/sign-in/confirm\">" + field +
                                     "<button type=\"submit\">Confirm sign-in</button></form>"
                                     "<form method=\"post\" action=\"/sign-in/cancel\">" + field +
                                     "<button type=\"submit\">Cancel</button></form>"));
}

// confirm() and cancel() do their own locking and report whether the session was still pending.
// Pressing a button twice, or the other one afterwards, thus shows the 410 page and changes
// nothing.
CloudAnswer CloudPageService::sign_in_decision(const RecordedRequest& request, bool confirmed) {
    const std::string id = form_field(request.body, "session");
    const bool done = confirmed ? confirm(id) : cancel(id);
    if (!done)
        return html_answer(page_html("", "Sign in", "<h1>Sign in</h1><p>This sign-in link is no longer valid.</p>"), 410);
    if (!confirmed)
        return html_answer(page_html("", "Sign-in canceled", "<h1>Sign-in canceled</h1><p>You can close this page.</p>"));
    return html_answer(page_html("", "Signed in",
                                 "<h1>Signed in</h1><p>You can return to the VANTRO app now.</p>"));
}

}  // namespace vantro::testing
