// The product library on a database of 10,000 products, and the saving of a
// large workspace snapshot, each measured beside bare work in the same run:
// the listing through the repository and through the serve mode beside a
// bare sqlite3 loop over the same columns, and a 2 MiB snapshot of non-ASCII
// text saved through the repository and the serve mode beside writing the
// same bytes to a file, fsync and rename. Both serve mode figures are also
// taken beside the repository call they wrap, on the same database file:
// what the command's road (request, decoding, encoding, answer) adds. The
// time column is the subject; the counters give the baseline's time per
// iteration and the ratio subject / baseline.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bare_sqlite.h"
#include "bench_failure.h"
#include "loopback_listener.h"
#include "infra/db/database.h"
#include "infra/db/product_library_repository.h"
#include "infra/db/product_workspace_snapshot_repository.h"
#include "platform/unique_fd.h"
#include "support/serve_process.h"
#include "support/temp_folder.h"

namespace library_bench {

using vantro::infra::db::Database;
using vantro::infra::db::ProductLibraryRepository;
using vantro::infra::db::ProductWorkspaceSnapshotRepository;
using vantro::testing::ServeProcess;
using vantro::testing::TempFolder;

constexpr int kProducts = 10000;
constexpr std::string_view kListSql =
    "SELECT id, name, selling_points, base_image_path, product_dir_path, created_at, updated_at FROM product_library "
    "ORDER BY created_at DESC";

// Bare SQLite on the same file: the baseline, and the loader of the fixture.
class Bare : public vantro::bench::BareSqlite {
public:
    using BareSqlite::BareSqlite;

    // Every row stepped through and each column read as a reader must at
    // least: the texts as text, the times as integers.
    std::size_t read_products() {
        sqlite3_stmt* statement = prepare(std::string(kListSql));
        std::size_t bytes = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int column = 0; column < 5; ++column) {
                benchmark::DoNotOptimize(sqlite3_column_text(statement, column));
                bytes += static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
            }
            bytes += static_cast<std::size_t>(sqlite3_column_int64(statement, 5) & 1);
            bytes += static_cast<std::size_t>(sqlite3_column_int64(statement, 6) & 1);
        }
        sqlite3_finalize(statement);
        return bytes;
    }

    void load_products() {
        exec("BEGIN");
        sqlite3_stmt* insert = prepare(
            "INSERT INTO product_library (id, name, selling_points, base_image_path, product_dir_path, created_at, "
            "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)");
        for (int index = 0; index < kProducts; ++index) {
            const std::string id = fmt::format("prod-{}", 1700000000000000000LL + index * 1000003LL);
            const std::string name = fmt::format("夏季新款连衣裙 {:05}", index);
            const std::string points = "轻薄透气，垂感好，显瘦百搭；适合通勤与度假。";
            const std::string folder = fmt::format("/home/user/工作目录/商品库/夏季新款连衣裙_{:08x}-1c2d-4e5f-8a9b-0c1d2e3f4a5b", index);
            const std::string image = folder + "/基准图.png";
            sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, points.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 4, image.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 5, folder.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 6, 1700000000000LL + index);
            if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error("fixture insert failed");
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        exec("COMMIT");
    }
};

Database open_database(const std::filesystem::path& path) {
    auto opened = Database::open(path);
    if (!opened) throw std::runtime_error(opened.message());
    return std::move(opened).value();
}

template <class Work>
double seconds_of(Work&& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times `subject` and `baseline` in every iteration.
void run_paired(benchmark::State& state, const std::function<void()>& subject, const std::function<void()>& baseline) {
    double subject_total = 0;
    double baseline_total = 0;
    for (auto _ : state) {
        try {
            double subject_seconds = seconds_of(subject);
            double baseline_seconds = seconds_of(baseline);
            state.SetIterationTime(subject_seconds);
            subject_total += subject_seconds;
            baseline_total += baseline_seconds;
        } catch (const std::exception& failure) {
            state.SkipWithError(failure.what());
            break;
        }
    }
    state.counters["baseline_ms"] = benchmark::Counter(baseline_total * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = baseline_total > 0 ? subject_total / baseline_total : 0;
}

// The database file of the application served over `home`.
std::filesystem::path served_database(const TempFolder& home) {
    return home / "appdata" / "com.quorvel.ai" / ".local" / "app.db";
}

// Calls commands as the page does, one after another on one kept-alive
// connection, each answer received in large reads straight into its text.
// (cpp-httplib's client opens a connection per call and polls before every
// 4 KiB read: a 4 MiB answer would be timed at the client's own rate.)
class KeptAliveCaller {
public:
    explicit KeptAliveCaller(const ServeProcess& serve)
        : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), port_(serve.port()), token_(serve.token()) {
        if (!socket_) throw std::runtime_error("no socket");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect to the serve mode");
        int on = 1;
        ::setsockopt(socket_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }

    std::string post(const char* command, const std::string& body) {
        const std::string head = fmt::format(
            "POST /ipc/{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Vantro-Token: {}\r\n"
            "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n",
            command, port_, token_, body.size());
        send_all(head);
        send_all(body);
        // No second call is sent before this answer is read, so what follows
        // the head in a read is this answer's body.
        std::string received;
        std::size_t head_end = std::string::npos;
        while (head_end == std::string::npos) {
            receive_into(received, received.size() + 65536);
            head_end = received.find("\r\n\r\n");
        }
        const int status = std::stoi(received.substr(9, 3));
        const auto length_at = received.find("Content-Length: ");
        if (length_at == std::string::npos || length_at > head_end)
            throw std::runtime_error(fmt::format("{} answered without Content-Length", command));
        const std::size_t length = std::stoull(received.substr(length_at + 16));
        std::string answer = received.substr(head_end + 4);
        while (answer.size() < length) receive_into(answer, length);
        if (answer.size() != length) throw std::runtime_error(fmt::format("{} answered more than its length", command));
        if (status != 200) throw std::runtime_error(fmt::format("{} answered {}: {}", command, status, answer.substr(0, 200)));
        return answer;
    }

private:
    void send_all(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) throw std::runtime_error("the call could not be sent");
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

    // Appends what one read brings, into room for up to `most` bytes in all.
    void receive_into(std::string& text, std::size_t most) {
        const std::size_t had = text.size();
        text.resize(std::max(most, had + 1));
        const ssize_t got = ::recv(socket_.get(), text.data() + had, text.size() - had, 0);
        if (got <= 0) throw std::runtime_error("the serve mode ended the connection");
        text.resize(had + static_cast<std::size_t>(got));
    }

    vantro::platform::UniqueFd socket_;
    int port_;
    std::string token_;
};

// The application in serve mode over a database holding the 10,000 products.
// Each benchmark calls it on a connection of its own: one kept from an
// earlier benchmark has been idle long enough for the serve mode to end it.
struct ServedLibrary {
    ServedLibrary() : serve(home), bare(served_database(home)) {
        bare.load_products();
        bare.print_plan("list_library_products", std::string(kListSql));
    }
    TempFolder home;
    ServeProcess serve;
    Bare bare;
};

ServedLibrary& served() {
    static ServedLibrary shared;
    return shared;
}


void BM_ListLibraryProductsRepository(benchmark::State& state) try {
    TempFolder folder;
    const auto path = folder / "app.db";
    ProductLibraryRepository products(open_database(path));
    Bare bare(path);
    bare.load_products();
    run_paired(
        state,
        [&] {
            auto listed = products.list();
            if (!listed || listed->size() != kProducts) throw std::runtime_error("listing failed");
            benchmark::DoNotOptimize(listed->data());
        },
        [&] { benchmark::DoNotOptimize(bare.read_products()); });
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}
BENCHMARK(BM_ListLibraryProductsRepository)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ListLibraryProductsServeMode(benchmark::State& state) try {
    ServedLibrary& shared = served();
    KeptAliveCaller caller(shared.serve);
    std::size_t reply_bytes = 0;
    run_paired(
        state, [&] { reply_bytes = caller.post("list_library_products", "{}").size(); },
        [&] { benchmark::DoNotOptimize(shared.bare.read_products()); });
    state.counters["reply_MiB"] = static_cast<double>(reply_bytes) / (1 << 20);
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}
BENCHMARK(BM_ListLibraryProductsServeMode)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The listing through the serve mode beside the repository's own listing of
// the same file.
void BM_ListLibraryProductsServeModeBesideRepository(benchmark::State& state) try {
    ServedLibrary& shared = served();
    KeptAliveCaller caller(shared.serve);
    ProductLibraryRepository products(open_database(served_database(shared.home)));
    std::size_t reply_bytes = 0;
    run_paired(
        state, [&] { reply_bytes = caller.post("list_library_products", "{}").size(); },
        [&] {
            auto listed = products.list();
            if (!listed || listed->size() != kProducts) throw std::runtime_error("listing failed");
            benchmark::DoNotOptimize(listed->data());
        });
    state.counters["reply_MiB"] = static_cast<double>(reply_bytes) / (1 << 20);
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}
BENCHMARK(BM_ListLibraryProductsServeModeBesideRepository)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// A canvas document of about 2 MiB whose texts are Chinese.
std::string large_snapshot() {
    nlohmann::json items = nlohmann::json::array();
    std::size_t size = 0;
    for (int index = 0; size < (2u << 20); ++index) {
        nlohmann::json item = {{"id", index},
                               {"assetPath", fmt::format("/home/user/工作目录/商品库/连衣裙/细节图{}.png", index)},
                               {"label", "夏季新款连衣裙，轻薄透气，垂感好，显瘦百搭"},
                               {"x", index * 3},
                               {"y", index * 7}};
        size += item.dump().size() + 1;
        items.push_back(std::move(item));
    }
    return nlohmann::json{{"items", items}, {"view", {{"zoom", 1.25}}}}.dump();
}

// The bytes written beside their name, made durable and renamed over it.
void write_fsync_rename(const std::filesystem::path& target, const std::string& bytes) {
    const auto temp = target.string() + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot open the baseline file");
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count <= 0) throw std::runtime_error("baseline write failed");
        written += static_cast<std::size_t>(count);
    }
    if (::fsync(fd) != 0) throw std::runtime_error("baseline fsync failed");
    ::close(fd);
    if (std::rename(temp.c_str(), target.c_str()) != 0) throw std::runtime_error("baseline rename failed");
}

void BM_SaveLargeSnapshotRepository(benchmark::State& state) try {
    TempFolder folder;
    ProductWorkspaceSnapshotRepository snapshots(open_database(folder / "app.db"));
    const std::string snapshot = large_snapshot();
    std::int64_t version = 0;
    run_paired(
        state,
        [&] {
            if (!snapshots.save("prod-1", snapshot, ++version)) throw std::runtime_error("save failed");
        },
        [&] { write_fsync_rename(folder / "snapshot.json", snapshot); });
    state.counters["snapshot_MiB"] = static_cast<double>(snapshot.size()) / (1 << 20);
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}
BENCHMARK(BM_SaveLargeSnapshotRepository)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SaveLargeSnapshotServeMode(benchmark::State& state) try {
    ServedLibrary& shared = served();
    KeptAliveCaller caller(shared.serve);
    TempFolder folder;
    const std::string snapshot = large_snapshot();
    const std::string body =
        nlohmann::json{{"payload", {{"productId", "prod-1"}, {"snapshotJson", snapshot}}}}.dump();
    run_paired(
        state, [&] { caller.post("save_product_workspace_snapshot", body); },
        [&] { write_fsync_rename(folder / "snapshot.json", snapshot); });
    state.counters["body_MiB"] = static_cast<double>(body.size()) / (1 << 20);
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}
BENCHMARK(BM_SaveLargeSnapshotServeMode)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The least any server on loopback does with a body: a thread that reads
// each one whole into room it keeps and answers with one byte.
class BareTransfer {
public:
    explicit BareTransfer(std::size_t body_bytes) : body_bytes_(body_bytes) {
        sockaddr_in address{};
        listener_ = vantro::bench::listen_on_loopback(address, "the bare transfer");
        // Connected before the reader starts: the listener's queue holds the
        // connection until it is accepted.
        client_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!client_ || ::connect(client_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect for the bare transfer");
        int on = 1;
        ::setsockopt(client_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        reader_ = std::thread([this] { read_bodies(); });
    }
    ~BareTransfer() {
        // The reader ends when the connection does.
        ::shutdown(client_.get(), SHUT_RDWR);
        reader_.join();
    }
    BareTransfer(const BareTransfer&) = delete;
    BareTransfer& operator=(const BareTransfer&) = delete;

    void send(const std::string& body) {
        std::string_view rest = body;
        while (!rest.empty()) {
            const ssize_t sent = ::send(client_.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
            if (sent <= 0) throw std::runtime_error("the bare transfer could not be sent");
            rest.remove_prefix(static_cast<std::size_t>(sent));
        }
        char answer = 0;
        if (::recv(client_.get(), &answer, 1, 0) != 1) throw std::runtime_error("the bare transfer got no answer");
    }

private:
    void read_bodies() {
        vantro::platform::UniqueFd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!peer) return;
        int on = 1;
        ::setsockopt(peer.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::vector<char> room(body_bytes_);
        while (true) {
            for (std::size_t got = 0; got < body_bytes_;) {
                const ssize_t read = ::recv(peer.get(), room.data() + got, body_bytes_ - got, 0);
                if (read <= 0) return;
                got += static_cast<std::size_t>(read);
            }
            if (::send(peer.get(), "k", 1, MSG_NOSIGNAL) != 1) return;
        }
    }

    std::size_t body_bytes_;
    vantro::platform::UniqueFd listener_;
    vantro::platform::UniqueFd client_;
    std::thread reader_;
};

// The save through the serve mode beside the repository's own save of the
// same text into the same database file. Also printed: the same body sent
// over loopback to a bare reader, which no server can go below, and the
// save's time over the repository's and that transfer's together.
void BM_SaveLargeSnapshotServeModeBesideRepository(benchmark::State& state) try {
    ServedLibrary& shared = served();
    KeptAliveCaller caller(shared.serve);
    ProductWorkspaceSnapshotRepository snapshots(open_database(served_database(shared.home)));
    const std::string snapshot = large_snapshot();
    const std::string body =
        nlohmann::json{{"payload", {{"productId", "prod-1"}, {"snapshotJson", snapshot}}}}.dump();
    BareTransfer bare(body.size());
    std::int64_t version = 0;
    double subject_total = 0;
    double repository_total = 0;
    double transfer_total = 0;
    for (auto _ : state) {
        try {
            const double subject = seconds_of([&] { caller.post("save_product_workspace_snapshot", body); });
            repository_total += seconds_of([&] {
                if (!snapshots.save("prod-2", snapshot, ++version)) throw std::runtime_error("save failed");
            });
            transfer_total += seconds_of([&] { bare.send(body); });
            state.SetIterationTime(subject);
            subject_total += subject;
        } catch (const std::exception& failure) {
            state.SkipWithError(failure.what());
            break;
        }
    }
    const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["baseline_ms"] = repository_total * 1e3 / iterations;
    state.counters["ratio"] = repository_total > 0 ? subject_total / repository_total : 0;
    state.counters["bare_transfer_ms"] = transfer_total * 1e3 / iterations;
    state.counters["ratio_to_baseline_and_transfer"] =
        repository_total + transfer_total > 0 ? subject_total / (repository_total + transfer_total) : 0;
    state.counters["body_MiB"] = static_cast<double>(body.size()) / (1 << 20);
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}
BENCHMARK(BM_SaveLargeSnapshotServeModeBesideRepository)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace library_bench
