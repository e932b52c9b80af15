// Three devices sharing one folder, on real files: every device answers the
// group's ledger with the same bytes, whatever each recorded and settled.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include <boost/json.hpp>

#include "ledger/group_ledger.hpp"
#include "lib/history.hpp"
#include "ledger_fixture.hpp"
#include "support/temp_dir.hpp"

using namespace tallyfox_lib;
using namespace tallyfox_lib::ledger;
using namespace ledger_fixture;
namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

struct Device {
    explicit Device(std::string owner) : name(std::move(owner)) {
        state.set_history_path(data.path() / "game_history.json");
        ledger = install_group_ledger(state, [n = name] { return LedgerOwner{n, "puuid-" + n}; });
    }
    // A game this device's client saw, with the friends it saw in it.
    void record(std::int64_t id, const std::vector<std::string>& friends) {
        ASSERT_TRUE(save_to_history(state, game(id, 1000 * id, name, friends)));
    }
    void settle(std::int64_t id, const std::string& payer, std::int64_t stake = 0, bool resettle = false) {
        auto s = settle_in_history(state, id, verdict({payer}, stake), resettle);
        ASSERT_TRUE(s) << s.error();
        ASSERT_TRUE(s->changed);
    }
    std::string view() {
        auto reply = ledger->group_ledger(0, 1000000, "");
        EXPECT_TRUE(reply) << reply.error();
        return reply ? *reply : std::string();
    }
    fs::path history() const { return state.history_path(); }

    std::string name;
    tallyfox_test::TempDir data;
    AppState state;
    std::shared_ptr<GroupLedger> ledger;
};

boost::json::object parsed(const std::string& text) { return boost::json::parse(text).as_object(); }

const boost::json::array* row_of(const boost::json::object& view, std::int64_t id) {
    for (const auto& g : view.at("games").as_array())
        if (g.at(0) == id) return &g.as_array();
    return nullptr;
}

std::int64_t paid_times(const boost::json::object& view, const std::string& name) {
    for (const auto& t : view.at("totals").as_array())
        if (t.at("name").as_string() == name) return t.at("paidTimes").as_int64();
    return -1;
}

}  // namespace

TEST(GroupLedger, ThreeDevicesOneFolderOneView) {
    tallyfox_test::TempDir shared;
    Device a("白狐"), b("夜半听风"), c("青柠");

    // a records before it shares (its games go out when sharing is turned
    // on); b shares first and its games go out as they are stored.
    ASSERT_TRUE(b.ledger->set_shared_folder(shared.path()));
    for (std::int64_t id = 1; id <= 30; ++id) {
        a.record(id, {"夜半听风"});
        b.record(id, {"白狐"});
    }
    for (std::int64_t id = 31; id <= 35; ++id) c.record(id, {"白狐", "夜半听风"});
    for (std::int64_t id = 1; id <= 28; ++id) {
        a.settle(id, "白狐", 100);
        b.settle(id, "白狐", 100);
    }
    a.settle(29, "白狐");
    b.settle(29, "夜半听风");
    a.settle(30, "白狐");
    b.settle(30, "白狐", 200);  // the same payer, another stake: no agreement
    c.settle(31, "青柠");
    ASSERT_TRUE(a.ledger->set_shared_folder(shared.path()));
    ASSERT_TRUE(c.ledger->set_shared_folder(shared.path()));

    // A friend whose sync is still delivering the last line, and a file from
    // a later Tallyfox.
    const std::string d_id = device_id('d');
    std::string d_file = header_line({kLedgerFormat, d_id, "小满", ""});
    d_file += game_line(1, 5, game(36, 36000, "小满", {"白狐"}));
    const std::string d_more = settle_line(2, 6, 36, "小满", verdict({"小满"}));
    write_file(shared.path() / ledger_file_name(d_id), d_file + d_more.substr(0, d_more.size() / 2));
    const std::string newer_name = ledger_file_name(device_id('e'));
    write_file(shared.path() / newer_name,
               R"({"tallyfoxLedger":2,"deviceId":")" + device_id('e') + R"(","owner":"未来","puuid":""})" "\n");
    write_file(shared.path() / "tallyfox-notes.jsonl", "not a ledger\n");  // not a ledger file's name

    const std::string a_history = read_file(a.history());
    const std::string view = a.view();
    EXPECT_EQ(b.view(), view);
    EXPECT_EQ(c.view(), view);

    const auto v = parsed(view);
    EXPECT_EQ(v.at("members").as_array().size(), 4u);
    EXPECT_EQ(v.at("games").as_array().size(), 36u);
    ASSERT_TRUE(row_of(v, 1));
    EXPECT_EQ(row_of(v, 1)->at(6), "agreed");
    EXPECT_EQ(row_of(v, 1)->at(7), 2);
    EXPECT_EQ(row_of(v, 29)->at(6), "conflict");
    EXPECT_EQ(row_of(v, 30)->at(6), "conflict");
    EXPECT_EQ(row_of(v, 33)->at(6), "unsettled");
    EXPECT_EQ(row_of(v, 36)->at(6), "unsettled");  // 小满's settlement is not whole yet
    EXPECT_EQ(v.at("conflicts").as_array().size(), 2u);
    EXPECT_EQ(paid_times(v, "白狐"), 28);
    EXPECT_EQ(paid_times(v, "青柠"), 1);
    const auto& notices = v.at("notices").as_array();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].at("file").as_string(), newer_name);
    EXPECT_NE(std::string(notices[0].at("text").as_string()).find("更新版本"), std::string::npos);

    // Strangers never reach the shared folder.
    for (const auto& entry : fs::directory_iterator(shared.path()))
        EXPECT_EQ(read_file(entry.path()).find("路人甲"), std::string::npos) << entry.path();

    // The line becomes whole; b resettles game 29 to match a: both counted,
    // the same on every device, and a's view changes without a's history.
    write_file(shared.path() / ledger_file_name(d_id), d_file + d_more);
    b.settle(29, "白狐", 0, true);
    const std::string after = a.view();
    EXPECT_EQ(b.view(), after);
    EXPECT_EQ(c.view(), after);
    const auto w = parsed(after);
    EXPECT_EQ(row_of(w, 29)->at(6), "agreed");
    EXPECT_EQ(row_of(w, 36)->at(6), "agreed");
    EXPECT_EQ(paid_times(w, "白狐"), 29);
    EXPECT_EQ(w.at("conflicts").as_array().size(), 1u);
    EXPECT_EQ(read_file(a.history()), a_history);

    // The folder goes away: the view stays as last read, saying when.
    const fs::path away = shared.path().string() + "-away";
    fs::rename(shared.path(), away);
    const auto gone = parsed(a.view());
    EXPECT_EQ(gone.at("sharing").at("state"), "unreachable");
    EXPECT_TRUE(gone.at("sharing").at("lastReadAt").is_int64());
    EXPECT_EQ(gone.at("games"), w.at("games"));
    EXPECT_EQ(gone.at("totals"), w.at("totals"));
    // A settlement made meanwhile reaches the folder once it is back.
    c.settle(32, "青柠");
    fs::rename(away, shared.path());
    const std::string back = c.view();
    EXPECT_EQ(parsed(back).at("sharing").at("state"), "on");
    EXPECT_EQ(a.view(), back);
    EXPECT_EQ(b.view(), back);
    EXPECT_EQ(row_of(parsed(back), 32)->at(6), "agreed");

    // An unchanged ledger is told cheaply; a friend's new line is a new version.
    const std::string version(parsed(back).at("version").as_string());
    auto same = a.ledger->group_ledger(0, 1000000, version);
    ASSERT_TRUE(same);
    EXPECT_EQ(parsed(*same).at("unchanged"), true);
    c.settle(33, "夜半听风");
    auto changed = a.ledger->group_ledger(0, 1000000, version);
    ASSERT_TRUE(changed);
    EXPECT_FALSE(parsed(*changed).contains("unchanged"));
    EXPECT_EQ(row_of(parsed(*changed), 33)->at(6), "agreed");

    // Sharing off: the file stays in the folder, the friends' files leave the view.
    const auto a_file = shared.path() / ledger_file_name(a.ledger->shared_folder()->deviceId);
    const std::string a_copy = read_file(a_file);
    ASSERT_TRUE(a.ledger->set_shared_folder(std::nullopt));
    EXPECT_EQ(read_file(a_file), a_copy);
    EXPECT_EQ(parsed(a.view()).at("members").as_array().size(), 1u);
}

TEST(GroupLedger, ExportAndImportGiveTheSameViewAndASecondImportChangesNothing) {
    Device a("白狐"), b("夜半听风");
    for (std::int64_t id = 1; id <= 4; ++id) {
        a.record(id, {"夜半听风"});
        b.record(id, {"白狐"});
    }
    b.record(5, {"白狐"});
    a.settle(1, "白狐", 500);
    b.settle(1, "白狐", 500);
    a.settle(2, "白狐");
    b.settle(2, "夜半听风");

    tallyfox_test::TempDir chat;
    const auto from_a = chat.path() / "白狐的账本.jsonl";
    const auto from_b = chat.path() / "夜半听风的账本.jsonl";
    ASSERT_TRUE(a.ledger->export_file(from_a));
    ASSERT_TRUE(b.ledger->export_file(from_b));
    auto into_a = a.ledger->import_file(from_b);
    ASSERT_TRUE(into_a) << into_a.error();
    EXPECT_EQ(into_a->owner, "夜半听风");
    EXPECT_GT(into_a->added, 0u);
    ASSERT_TRUE(b.ledger->import_file(from_a));

    const std::string view = a.view();
    EXPECT_EQ(b.view(), view);
    const auto v = parsed(view);
    EXPECT_EQ(v.at("games").as_array().size(), 5u);
    EXPECT_EQ(row_of(v, 1)->at(6), "agreed");
    EXPECT_EQ(row_of(v, 2)->at(6), "conflict");

    auto again = a.ledger->import_file(from_b);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->added, 0u);
    EXPECT_EQ(a.view(), view);

    // A later export of b: only what is new is added.
    b.settle(3, "夜半听风");
    ASSERT_TRUE(b.ledger->export_file(from_b));
    auto newer = a.ledger->import_file(from_b);
    ASSERT_TRUE(newer);
    EXPECT_EQ(newer->added, 1u);
    EXPECT_EQ(row_of(parsed(a.view()), 3)->at(6), "agreed");

    // Refused: this device's own file, something that is no ledger, a later format.
    auto own = a.ledger->import_file(from_a);
    ASSERT_FALSE(own);
    EXPECT_EQ(own.error(), "这是本机的账本文件，无需导入");
    write_file(chat.path() / "x.jsonl", "hello\n");
    EXPECT_EQ(a.ledger->import_file(chat.path() / "x.jsonl").error(), "该文件不是有效的账本文件");
    write_file(chat.path() / "y.jsonl",
               R"({"tallyfoxLedger":3,"deviceId":")" + device_id('f') + R"(","owner":"x","puuid":""})" "\n");
    EXPECT_EQ(a.ledger->import_file(chat.path() / "y.jsonl").error(), "该账本文件由更新版本的 Tallyfox 写入，请先更新 Tallyfox");
}
