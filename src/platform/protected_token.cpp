#include "platform/protected_token.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include <array>
#include <cerrno>
#include <vector>

#include "platform/base64.h"
#include "platform/os_error.h"
#include "platform/staged_file.h"
#include "platform/unique_fd.h"

namespace vantro::platform {
namespace {

constexpr std::string_view kPrefix = "v1:";
constexpr std::size_t kKeyBytes = crypto_secretbox_KEYBYTES;
constexpr std::size_t kNonceBytes = crypto_secretbox_NONCEBYTES;
constexpr std::size_t kMacBytes = crypto_secretbox_MACBYTES;

static_assert(kKeyBytes == 32);

// Wiped when it goes away, so the key does not linger in freed memory.
struct SecretKey {
    std::array<unsigned char, kKeyBytes> bytes{};
    SecretKey() = default;
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;
    ~SecretKey() { sodium_memzero(bytes.data(), bytes.size()); }
};

Status sodium_ready() {
    // sodium_init may be called from several threads, but once is enough.
    static const bool ready = sodium_init() >= 0;
    if (!ready) return fail("failed to initialise libsodium");
    return ok();
}

Status read_exactly(int fd, unsigned char* buffer, std::size_t size, const std::filesystem::path& path) {
    std::size_t filled = 0;
    while (filled < size) {
        ssize_t count = ::read(fd, buffer + filled, size - filled);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return fail("failed to read token key {}: {}", path.string(), os_error_text(errno));
        if (count == 0) return fail("refusing token key {}: it is shorter than {} bytes", path.string(), size);
        filled += static_cast<std::size_t>(count);
    }
    return ok();
}

Status check_key_file(const std::filesystem::path& path, const struct stat& status) {
    if (!S_ISREG(status.st_mode)) return fail("refusing token key {}: it is not a regular file", path.string());
    if (status.st_uid != ::geteuid())
        return fail("refusing token key {}: it is owned by another user", path.string());
    if ((status.st_mode & 077) != 0)
        return fail("refusing token key {}: its mode {:o} lets other users read it", path.string(),
                    status.st_mode & 0777);
    if (status.st_size != static_cast<off_t>(kKeyBytes))
        return fail("refusing token key {}: it holds {} bytes, not {}", path.string(), status.st_size, kKeyBytes);
    return ok();
}

// Reads the key; false when there is no key file yet.
Result<bool> load_key(const std::filesystem::path& path, SecretKey& key) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd && errno == ENOENT) return false;
    if (!fd && errno == ELOOP) return fail("refusing token key {}: it is a symbolic link", path.string());
    if (!fd) return fail("failed to open token key {}: {}", path.string(), os_error_text(errno));
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        return fail("failed to inspect token key {}: {}", path.string(), os_error_text(errno));
    TRY(check_key_file(path, status));
    TRY(read_exactly(fd.get(), key.bytes.data(), key.bytes.size(), path));
    return true;
}

// The new key is written in full to a file of its own and then linked to the
// key's name, which fails when the name exists: a reader never sees a partly
// written key, and of two runs creating it at once, one key wins for both.
Status create_key(const std::filesystem::path& key_folder, const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(key_folder, error);
    if (error) return fail("failed to create folder {}: {}", key_folder.string(), os_error_text(error));

    constexpr auto kOwnerOnly = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    auto staged = StagedFile::create_beside(path, kOwnerOnly);
    if (!staged) return fail("failed to create token key {}: {}", path.string(), staged.message());

    SecretKey key;
    crypto_secretbox_keygen(key.bytes.data());
    const std::string_view bytes(reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size());
    if (auto written = staged->write(bytes); !written)
        return fail("failed to write token key {}: {}", staged->path().string(), written.message());
    // The umask may have taken bits the key needs; it never adds any.
    if (auto mode = staged->set_permissions(kOwnerOnly); !mode)
        return fail("failed to set the mode of token key {}: {}", staged->path().string(), mode.message());
    if (auto synced = staged->flush_to_disk(); !synced)
        return fail("failed to write token key {}: {}", staged->path().string(), synced.message());
    // Not published: another run's key took the name first, and both use that one.
    if (auto published = staged->publish_new(path); !published)
        return fail("failed to create token key {}: {}", path.string(), published.message());
    return ok();
}

Status obtain_key(const std::filesystem::path& key_folder, SecretKey& key) {
    auto path = key_folder / kTokenKeyFileName;
    if (TRY(load_key(path, key))) return ok();
    TRY(create_key(key_folder, path));
    if (TRY(load_key(path, key))) return ok();
    return fail("token key {} vanished after it was created", path.string());
}

}  // namespace

Result<std::string> protect_token(const std::filesystem::path& key_folder, std::string_view token) {
    TRY(sodium_ready());
    SecretKey key;
    TRY(obtain_key(key_folder, key));

    std::vector<unsigned char> sealed(kNonceBytes + kMacBytes + token.size());
    randombytes_buf(sealed.data(), kNonceBytes);
    // An empty view may carry a null pointer, which the library must not be handed.
    const auto* message = token.empty() ? reinterpret_cast<const unsigned char*>("")
                                        : reinterpret_cast<const unsigned char*>(token.data());
    crypto_secretbox_easy(sealed.data() + kNonceBytes, message, token.size(), sealed.data(), key.bytes.data());
    return std::string(kPrefix) + encode_base64(sealed);
}

std::optional<std::string> unprotect_token(const std::filesystem::path& key_folder,
                                           std::string_view protected_text) {
    if (!protected_text.starts_with(kPrefix)) return std::nullopt;
    auto sealed = decode_base64(protected_text.substr(kPrefix.size()));
    if (!sealed || sealed->size() < kNonceBytes + kMacBytes) return std::nullopt;
    if (!sodium_ready()) return std::nullopt;

    // Never creates a key: nothing sealed with a key that does not exist yet.
    SecretKey key;
    auto loaded = load_key(key_folder / kTokenKeyFileName, key);
    if (!loaded || !*loaded) return std::nullopt;

    std::string token(sealed->size() - kNonceBytes - kMacBytes, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(token.data()), sealed->data() + kNonceBytes,
                                   sealed->size() - kNonceBytes, sealed->data(), key.bytes.data()) != 0) {
        sodium_memzero(token.data(), token.size());
        return std::nullopt;
    }
    return token;
}

}  // namespace vantro::platform
