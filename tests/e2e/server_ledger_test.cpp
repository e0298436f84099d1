// A factory ledger on a PostgreSQL server of the test's own: two hosts'
// stations sharing it through the server's faults keep the station's
// promises (the soak's checks), a station killed mid-board leaves its number
// never given again, and what is wrong at the start is said before any board.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <csignal>
#include <iostream>
#include <random>
#include <sstream>

#include "support_board.h"
#include "support_pg.h"
#include "support_soak.h"

namespace {

using namespace fernwick::e2e;

// A ledger made anew on the server: its connection string, through the
// proxy when one is given.
std::string made_ledger(throwaway_pg& pg, const std::string& db, const pg_proxy* proxy = nullptr)
{
    EXPECT_EQ(pg.make_database(db), "");
    const auto target = proxy ? pg.tcp_conninfo(db, proxy->port()) : pg.conninfo(db);
    const auto made = run({binary("fernwick-cli"), "ledger", "init", target, "--reservation-seconds", "10"});
    EXPECT_EQ(made.status, 0) << made.err;
    return target;
}

// Two hosts' stations, four USB fixtures each, `boards` boards in all, one in
// six or so failing at an exchange.
soak_plan two_hosts(unsigned seed, int boards)
{
    std::mt19937 random(seed);
    const auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    soak_plan p;
    p.seed = seed;
    p.stations = 2;
    p.serial_start = 1000;
    for (int f = 0; f < 8; ++f) {
        fixture_plan fixture;
        fixture.station = f % 2;
        for (int b = f; b < boards; b += 8) {
            board_plan board;
            board.arrive_ms = pick(300);
            board.leave_ms = pick(300);
            board.sim = {"--program-ms", "1"};
            if (pick(6) == 0) {
                const auto n = std::to_string(1 + pick(12));
                const std::vector<std::string> faults[] = {{"--fault", "block:" + n + ":status=93"},
                                                           {"--fault", "block:" + n + ":silence"}};
                const auto& fault = faults[pick(2)];
                board.sim.insert(board.sim.end(), fault.begin(), fault.end());
            }
            fixture.boards.push_back(board);
        }
        p.fixtures.push_back(fixture);
    }
    return p;
}

// Every board recorded once, every passed board's number its own, the rows
// the two reports: through the server's faults as without them.
TEST(server_ledger, two_hosts_share_one_series_of_numbers_through_the_servers_faults)
{
    throwaway_pg pg;
    ASSERT_EQ(pg.start(), "");
    pg_proxy proxy(pg.port());
    const struct {
        const char* name;
        int boards;
        int lease;
        int record_limit_s;
        std::function<void()> fault;
        std::string said = "";
    } rows[] = {
        {"no fault, 100 boards", 100, 0, 15, nullptr},
        {"the server restarted as after a crash", 32, 0, 30, [&] { EXPECT_EQ(pg.restart_immediate(), ""); },
         " is back after "},
        {"the server paused 30 s, numbers held ahead", 32, 4, 60,
         [&] {
             EXPECT_EQ(pg.pause(), "");
             std::this_thread::sleep_for(std::chrono::seconds(30));
             EXPECT_EQ(pg.resume(), "");
         }},
        {"a record's answer lost after its commit", 32, 0, 30,
         [&] { proxy.drop_next_commit_answer("fernwick_record"); }, "forwarded from the spool"},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto plan = two_hosts(4200 + static_cast<unsigned>(n), row.boards);
        plan.server = made_ledger(pg, "line" + std::to_string(++n), &proxy);
        plan.serial_lease = row.lease;
        plan.record_limit_s = row.record_limit_s;
        plan.must_say = row.said;
        if (row.fault) plan.events.emplace_back(1500, row.fault);
        std::cout << "server ledger: " << row.name << " (seed " << plan.seed << ")" << std::endl;
        for (const auto& b : run_and_check(plan)) ADD_FAILURE() << b.invariant << ": " << b.detail;
    }
    EXPECT_EQ(proxy.answers_dropped(), 1);
}

std::vector<QJsonObject> rows_of(const std::string& target)
{
    const auto listed = run({binary("fernwick-cli"), "ledger", target, "--json"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    std::vector<QJsonObject> rows;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);)
        rows.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
    return rows;
}

// Killed while its board is programmed, a station can neither record the
// board nor give its number back: once its hold has expired, the next
// station records the number as unknown and never gives it again.
TEST(server_ledger, a_number_whose_station_was_killed_mid_board_is_never_given_again)
{
    throwaway_pg pg;
    ASSERT_EQ(pg.start(), "");
    const auto target = made_ledger(pg, "line");
    const auto dir = temp_dir();
    const std::string hex = FERNWICK_SOURCE_DIR "/examples/demo.hex";
    const std::vector<std::string> numbers{"--ledger",       target, "--serial", "02'FFF0h:4",
                                           "--serial-start", "1000", "--spool",  dir + "/spool.sqlite"};
    simulated_board slow({"--program-ms", "40"});
    auto argv = std::vector<std::string>{binary("fernwick-cli"), "station", hex, "--port", slow.device()};
    argv.insert(argv.end(), numbers.begin(), numbers.end());
    started_program station(argv);
    ASSERT_TRUE(within(30, [&] { return station.said().find("programming") != std::string::npos; })) << station.said();
    station.signal(SIGKILL);
    station.wait(10);
    std::this_thread::sleep_for(std::chrono::seconds(11));  // the hold's reservation runs out

    simulated_board next;
    argv = {binary("fernwick-cli"), "program", hex, "--device", next.device()};
    argv.insert(argv.end(), numbers.begin(), numbers.end());
    const auto programmed = run(argv);
    EXPECT_EQ(programmed.status, 0) << programmed.out << programmed.err;
    const auto rows = rows_of(target);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["result"].toString().toStdString() + " " + rows[0]["serial"].toString().toStdString(),
              "unknown 1000");
    EXPECT_EQ(rows[1]["result"].toString().toStdString() + " " + rows[1]["serial"].toString().toStdString(),
              "passed 1001");
}

// A station stopped while the server is away says what waits in its spool
// and where; the next run forwards it first, once.
TEST(server_ledger, records_left_in_the_spool_are_said_and_forwarded_first_by_the_next_run)
{
    throwaway_pg pg;
    ASSERT_EQ(pg.start(), "");
    const auto target = made_ledger(pg, "line");
    const auto dir = temp_dir();
    const std::string hex = FERNWICK_SOURCE_DIR "/examples/demo.hex";
    const std::vector<std::string> keeping{"--ledger", target, "--spool", dir + "/spool.sqlite"};
    simulated_board board({"--program-ms", "40"});
    auto argv = std::vector<std::string>{binary("fernwick-cli"), "station", hex, "--port", board.device()};
    argv.insert(argv.end(), keeping.begin(), keeping.end());
    started_program station(argv);
    ASSERT_TRUE(within(30, [&] { return station.said().find("programming") != std::string::npos; })) << station.said();
    ASSERT_EQ(pg.stop(), "");
    ASSERT_TRUE(within(60, [&] { return station.said().find("passed") != std::string::npos; })) << station.said();
    station.signal(SIGTERM);
    const auto stopped = station.wait(30);
    EXPECT_EQ(stopped.status, 143);
    EXPECT_NE(stopped.out.find("1 record waits in the spool " + dir + "/spool.sqlite"), std::string::npos)
        << stopped.out << stopped.err;
    ASSERT_EQ(pg.start(), "");
    simulated_board next;
    argv = {binary("fernwick-cli"), "program", hex, "--device", next.device()};
    argv.insert(argv.end(), keeping.begin(), keeping.end());
    const auto programmed = run(argv);
    EXPECT_EQ(programmed.status, 0) << programmed.out << programmed.err;
    const auto rows = rows_of(target);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["port"].toString().toStdString(), board.device());  // the spool's record first
    EXPECT_EQ(rows[1]["port"].toString().toStdString(), next.device());
}

// What is wrong with a server's ledger is said before any board is touched.
TEST(server_ledger, a_server_that_cannot_keep_the_ledger_is_said_before_any_board)
{
    throwaway_pg pg;
    ASSERT_EQ(pg.start(), "");
    ASSERT_EQ(pg.make_database("empty"), "");
    ASSERT_EQ(pg.make_database("theirs"), "");
    ASSERT_EQ(pg.execute("theirs", "CREATE TABLE boards(id INTEGER)"), "");
    const auto ours = made_ledger(pg, "ours");
    const auto standby = made_ledger(pg, "standby");
    ASSERT_EQ(pg.execute("postgres", "ALTER DATABASE standby SET default_transaction_read_only = on"), "");
    const auto older = made_ledger(pg, "older");
    ASSERT_EQ(pg.execute("older", "UPDATE fernwick_ledger SET value = '3' WHERE key = 'schema'"), "");
    simulated_board board;
    const std::string hex = FERNWICK_SOURCE_DIR "/examples/demo.hex";
    const auto program = [&](const std::string& target) {
        return std::vector<std::string>{binary("fernwick-cli"), "program",  hex,   "--device",
                                        board.device(),         "--ledger", target};
    };
    const struct {
        std::vector<std::string> argv;
        int status;
        std::string says;
    } rows[] = {
        {program(pg.tcp_conninfo("ours", 1)), 2, "cannot reach the ledger server 127.0.0.1:1/ours: "},
        {program(pg.conninfo("empty")), 2, "holds no ledger: make one with fernwick-cli ledger init"},
        {program(standby), 2, "/standby: it takes no writes (read-only, as a standby is)"},
        {program(older), 2, "/older: a ledger of version 3, this fernwick-cli writes 4"},
        {[&] {
             auto argv = program(ours);
             argv.insert(argv.end(), {"--spool", hex});
             return argv;
         }(),
         2, "demo.hex: not a spool (no SQLite database); it is left as it is"},
        {program("postgresql://fernwick:secret@127.0.0.1/ours"), 2, "put it in ~/.pgpass or PGPASSWORD"},
        {program(ours + " sslpassword=secret"), 2, "put it in ~/.pgpass or PGPASSWORD"},
        {[&] {
             auto argv = program(ours);
             argv.insert(argv.end(), {"--host-name", "bench\xff"});
             return argv;
         }(),
         2, "--host-name "},
        // A file whose name holds '=' is a file.
        {program(temp_dir() + "/line=1.ledger"), 0, ""},
        {{binary("fernwick-cli"), "ledger", "init", pg.conninfo("theirs")},
         2,
         "holds boards already, not a ledger of this fernwick-cli's: nothing was made"},
        {{binary("fernwick-cli"), "ledger", "init", ours},
         0,
         "holds a ledger already (a number held by a station that stops renewing it is kept after 10 s); nothing "
         "was changed"},
        {{binary("fernwick-cli"), "ledger", "init", ours, "--reservation-seconds", "30"},
         2,
         "kept after 10 s), not after 30 s as asked: nothing was changed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.argv.back());
        const auto got = run(row.argv);
        EXPECT_EQ(got.status, row.status) << got.out << got.err;
        EXPECT_NE((got.out + got.err).find(row.says), std::string::npos) << got.out << got.err;
    }
    EXPECT_TRUE(rows_of(ours).empty());  // no board was touched
}

}  // namespace
