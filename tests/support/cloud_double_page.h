// The cloud's endpoints that the page calls itself, with state, on a
// CloudDouble (which records every request, answers CORS for the page's
// origins and takes `queue` and `always` switches per endpoint):
//
//   POST /auth/client-login/sessions        open a login session (body recorded)
//   GET  /auth/client-login/sessions/{id}   its status: PENDING until confirmed,
//                                           then CONFIRMED with the tokens once,
//                                           CONFIRMED without them afterwards;
//                                           EXPIRED or CANCELED
//   GET  /users/me                          the profile of a signed-in bearer
//   GET  /inspirations/categories           the catalog's categories
//   GET  /inspirations?page&pageSize&categoryId&mediaType&q
//
// and, on the website (the same origin, outside the base path), the sign-in
// page a login session names, with "Confirm sign-in" and "Cancel" buttons,
// and the "/contact" and "/account" pages in every language form
// ("/contact", "/fr/contact", …).
//
// Points come from the task service's per-token ledger, so a debit shows in
// the next profile. A bearer the service never issued gets 401 with an empty
// body.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/cloud_double.h"
#include "support/cloud_task_service.h"

namespace vantro::testing {

// The merchant the profile describes; the balance lives in the ledger.
struct PageProfile {
    std::string user_id = "u-1001";
    std::string account = "merchant@example.com";
    std::string nickname = "Test Merchant";
    std::string avatar_url;
    std::string phone = "13800000000";
    nlohmann::json level = 2;
    nlohmann::json membership = {{"tier", "pro"}, {"expiresAt", "2027-12-31T00:00:00Z"}};
    // The part of the balance that is membership bonus; the rest was recharged.
    int membership_points = 280;
    // The ledger balance each new sign-in starts with.
    int starting_balance = 1280;
};

struct LoginSessionView {
    std::string id;
    std::string status;  // "PENDING", "CONFIRMED", "EXPIRED", "CANCELED"
    std::string login_url;
    bool tokens_handed_over = false;
    nlohmann::json create_body;  // as the client sent it (null when it was not JSON)
};

class CloudPageService {
public:
    // Registers its routes on `cloud`; both must outlive it.
    CloudPageService(CloudDouble& cloud, CloudTaskService& ledger);

    // ---- login sessions ----
    std::vector<LoginSessionView> login_sessions() const;
    std::optional<LoginSessionView> login_session(const std::string& id) const;
    // False for an unknown session or one no longer pending.
    bool confirm(const std::string& id);
    // Confirms so that the poll answers CONFIRMED without a session record.
    bool confirm_without_session(const std::string& id);
    bool expire(const std::string& id);
    bool cancel(const std::string& id);
    // Confirms every session at once when it is opened, for tests whose
    // subject is not the sign-in.
    void set_auto_confirm(bool enabled);
    // The `pollIntervalSeconds` of every status answer; none leaves it out.
    void set_poll_interval(std::optional<int> seconds);
    // A poll of any session id, known or not, answers CONFIRMED with fresh
    // tokens: a second cloud that a redirect could lead to.
    void set_confirm_any_session(bool enabled);
    // Polls answer a 302 to the same path below `base_url` (none stops it).
    void redirect_polls_to(std::optional<std::string> base_url);
    // Waits until a login session has been opened; its id, or none.
    std::optional<std::string> wait_for_login_session(std::chrono::milliseconds timeout) const;

    // ---- accounts ----
    void set_profile(PageProfile profile);
    PageProfile profile() const;
    // Sets the ledger balance of every token issued so far.
    void set_balance(int balance);
    // Tokens handed over by confirmed sign-ins, oldest first.
    std::vector<std::string> issued_access_tokens() const;
    // Makes `token` a signed-in bearer, as a sign-in would.
    void add_access_token(const std::string& token);

    // ---- inspirations ----
    // [{"id","name"}, …]
    void set_inspiration_categories(nlohmann::json categories);
    // Items as served, each with a "categoryId" the filter reads.
    void set_inspirations(nlohmann::json items);

private:
    struct LoginSession {
        LoginSessionView view;
        bool without_session = false;
        std::string access_token;
        std::string refresh_token;
        std::chrono::system_clock::time_point expires_at;
    };

    CloudAnswer open_session(const RecordedRequest& request);
    CloudAnswer poll_session(const RecordedRequest& request);
    CloudAnswer user_profile(const RecordedRequest& request);
    CloudAnswer categories(const RecordedRequest& request);
    CloudAnswer inspirations(const RecordedRequest& request);
    CloudAnswer sign_in_page(const RecordedRequest& request);
    CloudAnswer sign_in_decision(const RecordedRequest& request, bool confirmed);
    // Confirms a pending session; call under the mutex.
    bool confirm_locked(LoginSession& session, bool without_session);
    // Issues an access and a refresh token and opens the ledger account; call under the mutex.
    std::pair<std::string, std::string> issue_tokens_locked();
    nlohmann::json status_record_locked(LoginSession& session);
    // The signed-in token of the request's bearer, or none; call under the mutex.
    std::optional<std::string> bearer_of(const RecordedRequest& request) const;

    CloudDouble& cloud_;
    CloudTaskService& ledger_;
    mutable std::mutex mutex_;
    mutable std::condition_variable opened_;
    std::map<std::string, LoginSession> sessions_;
    std::vector<std::string> session_order_;
    std::vector<std::string> tokens_;
    std::set<std::string> token_set_;
    PageProfile profile_;
    bool auto_confirm_ = false;
    bool confirm_any_ = false;
    std::optional<int> poll_interval_ = 5;
    std::optional<std::string> redirect_polls_to_;
    nlohmann::json categories_;
    nlohmann::json inspirations_;
    int next_session_ = 1;
};

}  // namespace vantro::testing
