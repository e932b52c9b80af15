// The Windows build's TLS, run under wine against real servers on loopback
// (with_tls_servers.sh): the game client's endpoint is checked against our
// pinned roots only, with its host name, exactly as on Linux; the update
// download checks chains against the Windows certificate store.
#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <boost/json/serialize.hpp>

#include "lcu/client_api.hpp"
#include "update/transfer.hpp"

namespace {

using tallyfox_lib::ClientCredentials;
using tallyfox_lib::lcu::ClientApi;

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// TALLYFOX_CLIENT_CA for one scope: the extra root the client's endpoint may use.
class ExtraClientRoot {
public:
    explicit ExtraClientRoot(const std::string& path) { _putenv_s("TALLYFOX_CLIENT_CA", path.c_str()); }
    ~ExtraClientRoot() { _putenv_s("TALLYFOX_CLIENT_CA", ""); }
    ExtraClientRoot(const ExtraClientRoot&) = delete;
    ExtraClientRoot& operator=(const ExtraClientRoot&) = delete;
};

// A root in the current user's Windows root store for one scope (the test's
// own wine prefix; on Windows the same call would ask the user first).
class UserStoreRoot {
public:
    explicit UserStoreRoot(const std::string& pem_path) {
        const std::string pem = read_file(pem_path);
        BYTE der[8192];
        DWORD size = sizeof der;
        if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der, &size, nullptr, nullptr)) return;
        store_ = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
        if (store_) {
            CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, der, size, CERT_STORE_ADD_REPLACE_EXISTING,
                                             &added_);
        }
    }
    ~UserStoreRoot() {
        if (added_) CertDeleteCertificateFromStore(added_);  // frees the context too
        if (store_) CertCloseStore(store_, 0);
    }
    UserStoreRoot(const UserStoreRoot&) = delete;
    UserStoreRoot& operator=(const UserStoreRoot&) = delete;
    bool added() const { return added_ != nullptr; }

private:
    HCERTSTORE store_ = nullptr;
    PCCERT_CONTEXT added_ = nullptr;
};

// What a command would see: the answer's JSON text, or the failure text.
std::string client_answer(const std::string& port, const std::string& token, const char* path) {
    auto api = ClientApi::create(ClientCredentials{port, token});
    if (!api) return api.error();
    auto answer = api->get(path);
    return answer ? boost::json::serialize(*answer) : answer.error();
}

std::string sending_error(const std::string& port, const char* path) {
    return "error sending request for url (https://127.0.0.1:" + port + path + ")";
}

class WindowsTls : public ::testing::Test {
protected:
    void SetUp() override {
        if (sim_port.empty() || v1_port.empty()) GTEST_SKIP() << "run through with_tls_servers.sh";
    }
    const std::string sim_port = env("TALLYFOX_PROBE_SIM_PORT");
    const std::string sim_password = env("TALLYFOX_PROBE_SIM_PASSWORD");
    const std::string sim_root = env("TALLYFOX_PROBE_SIM_ROOT");
    const std::string v1_port = env("TALLYFOX_PROBE_V1_PORT");
    const std::string v1_root = env("TALLYFOX_PROBE_V1_ROOT");
    const std::string wrong_name_port = env("TALLYFOX_PROBE_WRONG_NAME_PORT");
};

constexpr const char* kSummoner = "/lol-summoner/v1/current-summoner";
// The plain TLS server serves this file of its folder.
constexpr const char* kV1Answer = "/answer.json";

TEST_F(WindowsTls, ClientEndpointTrustsOnlyThePinnedRootsAndChecksTheHost) {
    struct Case {
        const char* name;
        std::string port;
        const char* path;
        std::string extra_root;  // empty: the compiled-in game-client root only
        std::string expected;
    } cases[] = {
        {"simulator under its own root", sim_port, kSummoner, sim_root, ""},
        {"simulator, game-client root only", sim_port, kSummoner, "", sending_error(sim_port, kSummoner)},
        {"simulator under a foreign root", sim_port, kSummoner, v1_root, sending_error(sim_port, kSummoner)},
        // The real client's shape: X.509 v1 root, leaf naming DNS:localhost and IP:127.0.0.1.
        {"v1 root chain", v1_port, kV1Answer, v1_root, "\"v1 chain\""},
        {"v1 chain under a foreign root", v1_port, kV1Answer, sim_root, sending_error(v1_port, kV1Answer)},
        {"leaf for another host under the right root", wrong_name_port, kV1Answer, v1_root,
         sending_error(wrong_name_port, kV1Answer)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExtraClientRoot extra(c.extra_root);
        const std::string answer = client_answer(c.port, sim_password, c.path);
        if (c.expected.empty()) {
            EXPECT_NE(answer.find("\"displayName\":\"夜半听风\""), std::string::npos) << answer;
        } else {
            EXPECT_EQ(answer, c.expected);
        }
    }
}

TEST_F(WindowsTls, SystemStoreDoesNotWidenThePinnedRoots) {
    UserStoreRoot in_store(sim_root);
    ASSERT_TRUE(in_store.added());
    EXPECT_EQ(client_answer(sim_port, sim_password, kSummoner), sending_error(sim_port, kSummoner));
}

// The download checks chains against the system's store, not against nothing:
// a root that no store holds is refused. The accepting side cannot be shown under
// wine 8: libcurl takes no root from wine's store, not even one added to the
// user's Root store (which the store then lists), so it is left to Windows.
TEST_F(WindowsTls, UpdateDownloadRefusesARootNoStoreHolds) {
    using tallyfox_lib::update::fetch_feed;
    const std::string url = "https://localhost:" + sim_port + kSummoner;
    auto refused = fetch_feed(url, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "SSL certificate problem: unable to get local issuer certificate");
}

}  // namespace
