// Trackpad follows over a Bluetooth stack on a virtual clock: the edge cases of the requests,
// the moves and the getting back as one table, then the retry timing, supersession and the
// worker's limits.
#include "receiver/devices/tf_worker.h"
#include "tf_fakes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// The table's answers and the get-back log show addresses in this lower-case colon form, which is
// also what mw_bt_address_format writes.
constexpr const char *kPad = "aa:bb:cc:dd:ee:01";
constexpr const char *kMouse = "aa:bb:cc:dd:ee:02";
constexpr const char *kKeys = "aa:bb:cc:dd:ee:03";

// Plain substring search, so a check names just the fields it cares about and leaves the rest of
// the answer or line free.
bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// The order is fixed: the tests reach the trackpad as bt.devices[0] and the mouse as
// bt.devices[1]. The trackpad leaves its later fields at their defaults, while the other two spell
// them out.
void three_devices(TfHarness &h) {
    h.bt.devices = {{kPad, "Magic Trackpad", MW_BT_KIND_TRACKPAD},
                    {kMouse, "Magic Mouse", MW_BT_KIND_MOUSE, true, true, 0x0269},
                    {kKeys, "Magic Keyboard", MW_BT_KIND_KEYBOARD, true, true, 0x0267}};
}

// Address and method are pasted in without escaping. A caller can therefore pass the two
// characters backslash and n and have them arrive as a JSON escape, which the log test relies on.
// The unnamed fields default to the trackpad, method A and seq 7, and a list carries them too.
std::string req(const char *op, const char *address = kPad, const char *method = "A", int seq = 7) {
    char b[256];
    // snprintf cuts at 255 characters, which would leave the JSON unclosed, so the texts passed in
    // have to stay short.
    snprintf(b, sizeof b, "{\"v\":1,\"seq\":%d,\"op\":\"%s\",\"address\":\"%s\",\"method\":\"%s\"}",
             seq, op, address, method);
    return b;
}

// One row of the table. The play function gets a harness nobody has used before, so rows can set
// the switch, the power or the permission without undoing it.
struct Scenario {
    const char *name;
    std::function<void(TfHarness &)> play;
};

// A row usually sets up the devices, says hello, sends a request and calls run_jobs. An answer
// that is there before run_jobs was given while the request was being accepted; the others come
// from the queued job. Setup that changes the offer, such as the switch, has to come before hello.
const Scenario kScenarios[] = {
    {"switch On with a line feed offers and answers",
     [](TfHarness &h) {
         // Blanks and the line feed around the word are ignored, and so is its case.
         h.set_switch("  On\n");
         EXPECT_EQ(h.hello(), "{\"a\":1,\"pointerHome\":1}");
         EXPECT_EQ(h.request(req("list")), 1);
         h.run_jobs();
         EXPECT_TRUE(has(h.last(), "\"op\":\"list\",\"result\":\"ok\""));
     }},
    {"switch of only the two letters, empty profile",
     [](TfHarness &h) {
         h.set_switch("on");
         // With an empty profile the offer becomes the sole member, so no comma may stand before
         // it. The default profile of the harness already holds one member.
         EXPECT_EQ(h.hello("{}"), "{\"pointerHome\":1}");
         EXPECT_EQ(h.request(req("list")), 1);
     }},
    {"a longer word is off",
     [](TfHarness &h) {
         h.set_switch("one");
         EXPECT_EQ(h.hello(), "{\"a\":1}");
         // A return of 0 means the request was not taken at all, so no failure answer follows
         // either. Compare the unreadable requests below, which return 1 and are answered.
         EXPECT_EQ(h.request(req("list")), 0);
         EXPECT_TRUE(h.answers.empty());
     }},
    {"no switch file is off",
     [](TfHarness &h) {
         h.set_switch(nullptr);
         EXPECT_EQ(h.hello(), "{\"a\":1}");
         EXPECT_EQ(h.request(req("list")), 0);
     }},
    {"unreadable requests answer bad request with seq 0",
     [](TfHarness &h) {
         h.hello();
         // A trailing comma, a fractional seq and a second object after the first. In the first
         // and the last a seq of 3 could be picked out, yet the answer must carry 0 because
         // nothing from an unreadable text is used.
         for (const char *bad : {"{\"seq\":3,\"op\":\"list\",}", "{\"seq\":1.5,\"op\":\"list\"}",
                                 "{\"seq\":3}{\"seq\":4}"}) {
             EXPECT_EQ(h.request(bad), 1);
             EXPECT_EQ(h.last(), "{\"v\":1,\"seq\":0,\"op\":\"\",\"result\":\"fail\",\"reason\":"
                                 "\"bad request\",\"devices\":[]}")
                 << bad;
         }
     }},
    {"an unknown op keeps its seq and word",
     [](TfHarness &h) {
         h.hello();
         // This text parses, so the Mac gets its own seq and word back and can match the failure
         // to its request.
         h.request(req("borrow", kPad, "A", 42));
         EXPECT_TRUE(has(h.last(), "\"seq\":42,\"op\":\"borrow\",\"result\":\"fail\",\"reason\":"
                                   "\"unknown op\""));
     }},
    {"the Mac's texts cannot break a log line",
     [](TfHarness &h) {
         h.bt.power = -1;
         h.hello();
         // The JSON escapes decode to a real line feed in the address and a real carriage return
         // in the method. The log must show a question mark in place of each, or one request could
         // write several lines.
         h.request(req("release", "aa\\nbb", "\\r"));
         h.run_jobs();
         EXPECT_TRUE(h.logged("release aa?bb (device) method ?: fail no bluetooth"));
         // The first line feed found must be the last character, so each log entry is exactly one
         // line.
         for (auto &l : h.logs)
             EXPECT_EQ(l.find('\n'), l.size() - 1) << l;
     }},
    {"not ready",
     [](TfHarness &h) {
         h.hello();
         // The false marks the connection as not ready. The refusal comes at once, and the empty
         // queue shows that no job was made for it.
         h.request(req("release"), false);
         EXPECT_TRUE(has(h.last(), "\"reason\":\"not ready\""));
         EXPECT_TRUE(h.queued.empty());
     }},
    {"a second request while the first waits for the question makes the first busy",
     [](TfHarness &h) {
         three_devices(h);
         // While the permission question is open, a release is neither answered nor queued: it is
         // held. There is room for one held request, so the list pushes the release out and the
         // release is answered busy.
         h.auth = MW_TF_AUTH_NOT_ASKED;
         h.hello();
         h.request(req("release", kPad, "A", 1));
         EXPECT_TRUE(h.answers.empty());
         h.request(req("list", kPad, "A", 2));
         ASSERT_EQ(h.answers.size(), 1u);
         EXPECT_TRUE(has(h.last(), "\"seq\":1,\"op\":\"release\",\"result\":\"fail\",\"reason\":"
                                   "\"busy\""));
         // Two requests arrived while the question was open, but the count stays at one.
         EXPECT_EQ(h.step_asides, 1);
         mw_trackpad_follows_resume(&h.tf); // still not asked
         EXPECT_TRUE(h.queued.empty());
         h.auth = MW_TF_AUTH_GO;
         // Now that the permission is there, resume queues the held request. That is seq 2, the
         // newer one, as seq 1 already had its answer.
         mw_trackpad_follows_resume(&h.tf);
         h.run_jobs();
         EXPECT_TRUE(has(h.last(), "\"seq\":2,\"op\":\"list\",\"result\":\"ok\""));
     }},
    {"a refused question moves nothing",
     [](TfHarness &h) {
         three_devices(h);
         h.auth = MW_TF_AUTH_REFUSED;
         h.hello();
         h.request(req("release"));
         EXPECT_TRUE(has(h.last(), "\"reason\":\"bluetooth not allowed\""));
         // The refusal is decided before Bluetooth is touched, so the fake has recorded no call.
         EXPECT_TRUE(h.bt.calls.empty());
     }},
    {"a release that ends after the picture stopped starts the get back at once",
     [](TfHarness &h) {
         three_devices(h);
         h.hello();
         h.request(req("release"));
         // At this moment no device counts as away, because the release is still in the queue. The
         // stop therefore queues nothing, and the queue keeps its single job.
         mw_trackpad_follows_picture_stopped(&h.tf);
         ASSERT_EQ(h.queued.size(), 1u);
         // The job is run and handed back by hand, not through run_jobs, so that the trackpad can
         // be made unreachable between its release and job_done.
         auto job = std::move(h.queued.front());
         h.queued.pop_front();
         mw_bt_run_job(job->bt, job.get(), nullptr, nullptr, &job->result);
         EXPECT_STREQ(job->result.reason, "closed");
         h.bt.devices[0].connects = false; // away with the Mac
         mw_trackpad_follows_job_done(&h.tf, std::move(job));
         // job_done notes the trackpad as away and, since the picture has already stopped, queues
         // the get back itself. Without that the stop would have come too early and nothing would
         // fetch the device.
         EXPECT_EQ(h.tf.away_count, 1);
         ASSERT_EQ(h.queued.size(), 1u);
         EXPECT_EQ(h.queued.front()->op, MW_TF_GET_BACK);
         EXPECT_EQ(h.answers.size(), 0u); // the session has ended
     }},
    {"a fifth released device drops the oldest",
     [](TfHarness &h) {
         h.hello();
         // The addresses end in 01 to 05. The list of devices away holds four, so the fifth pushes
         // out 01 and moves the others down: away[0] is 02 and away[3] is 05. They are kept as the
         // device wrote them, upper case with dashes.
         for (int i = 1; i <= 5; i++) {
             char a[32];
             snprintf(a, sizeof a, "AA-BB-CC-DD-EE-%02X", i);
             h.bt.devices.push_back({a, "Mouse " + std::to_string(i), MW_BT_KIND_MOUSE});
             h.request(req("release", a));
             h.run_jobs();
         }
         ASSERT_EQ(h.tf.away_count, 4);
         EXPECT_STREQ(h.tf.away[0].address, "AA-BB-CC-DD-EE-02");
         EXPECT_STREQ(h.tf.away[3].address, "AA-BB-CC-DD-EE-05");
     }},
    {"a minute after the picture stopped with a mouse away the line names the Mac",
     [](TfHarness &h) {
         three_devices(h);
         // The mouse must refuse to connect before the stop, or the get back would succeed and
         // there would be no line to show.
         h.bt.devices[1].connects = false;
         h.hello();
         h.request(req("release", kMouse));
         h.run_jobs();
         h.bt.devices[1].connected = false;
         mw_trackpad_follows_picture_stopped(&h.tf);
         int64_t stop = h.bt.now;
         uint32_t before = 0;
         EXPECT_EQ(mw_trackpad_follows_ready_line(&h.tf, &before), nullptr);
         // The limit is 60000 ms after the stop, so the line is checked 1 ms before it and 1 ms
         // after it. The count pointer may be null, as the next call shows.
         h.advance_to(stop + 59999);
         EXPECT_EQ(mw_trackpad_follows_ready_line(&h.tf, nullptr), nullptr);
         h.advance_to(stop + 60001);
         uint32_t after = 0;
         const char *line = mw_trackpad_follows_ready_line(&h.tf, &after);
         ASSERT_NE(line, nullptr);
         EXPECT_STREQ(line, "Your mouse is still with Ada's MacBook. Turn it off and on, and it "
                            "comes back to this iMac.");
         // The count goes up by one when the line appears, so the first read, which gave no line,
         // still serves as the starting value.
         EXPECT_EQ(after, before + 1);
         EXPECT_TRUE(h.logged("not back a minute after the picture stopped"));
     }},
    {"a trackpad plugged in by cable is not released",
     [](TfHarness &h) {
         three_devices(h);
         // A cable holds the trackpad here whatever Bluetooth does, so the release fails. The
         // answer's device entry also says cable, which lets the Mac tell this from other
         // failures.
         h.bt.devices[0].plugged = true;
         h.hello();
         h.request(req("release"));
         h.run_jobs();
         EXPECT_TRUE(has(h.last(), "\"result\":\"fail\",\"reason\":\"cable\""));
         EXPECT_TRUE(has(h.last(), "\"cable\":true"));
     }},
    {"a keyboard is not released",
     [](TfHarness &h) {
         three_devices(h);
         h.hello();
         h.request(req("release", kKeys));
         h.run_jobs();
         EXPECT_TRUE(has(h.last(), "\"reason\":\"keyboard\""));
     }},
    {"method B without a remove method",
     [](TfHarness &h) {
         three_devices(h);
         // Method B depends on a remove call that the Bluetooth stack may lack. The release then
         // fails with its own reason and does not fall back to method A.
         h.bt.has_remove = false;
         h.hello();
         h.request(req("release", kPad, "B"));
         h.run_jobs();
         EXPECT_TRUE(has(h.last(), "\"reason\":\"no method B\""));
     }},
    {"method B removes the pairing, an odd method is refused",
     [](TfHarness &h) {
         three_devices(h);
         h.hello();
         h.request(req("release", kPad, "B"));
         h.run_jobs();
         EXPECT_TRUE(has(h.last(), "\"result\":\"ok\",\"reason\":\"removed\""));
         // A method other than A or B is refused, and the log shows a question mark where the
         // Mac's letter would stand.
         h.request(req("release", kMouse, "C"));
         h.run_jobs();
         EXPECT_TRUE(has(h.last(), "\"reason\":\"bad method\""));
         EXPECT_TRUE(h.logged("method ?: fail bad method"));
     }},
    {"a take back of a stranger is not ours",
     [](TfHarness &h) {
         three_devices(h);
         h.hello();
         // The address belongs to none of the three devices and none was released under it, so it
         // is refused as not ours.
         h.request(req("takeBack", "11:22:33:44:55:66"));
         h.run_jobs();
         EXPECT_TRUE(has(h.last(), "\"reason\":\"not ours\""));
     }},
    {"a removed trackpad is paired back and connected",
     [](TfHarness &h) {
         three_devices(h);
         h.hello();
         // Method B drops the pairing, so the take back has to pair as well as connect. It also
         // gives the address without separators, which must match the stored one, and success
         // takes the device off the away list.
         h.request(req("release", kPad, "B"));
         h.run_jobs();
         h.request(req("takeBack", "AABBCCDDEE01"));
         h.run_jobs();
         EXPECT_TRUE(
             has(h.last(), "\"op\":\"takeBack\",\"result\":\"ok\",\"reason\":\"connected\""));
         EXPECT_EQ(h.tf.away_count, 0);
     }},
    {"powered off: list ok with a reason, take back off",
     [](TfHarness &h) {
         three_devices(h);
         h.bt.devices[0].connected = false;
         // A power of 0 is Bluetooth switched off and -1 is no Bluetooth at all. Switched off, a
         // list still succeeds and carries the state as its reason, while a take back, which needs
         // the radio, fails with the same reason.
         h.bt.power = 0;
         h.hello();
         h.request(req("list"));
         h.run_jobs();
         EXPECT_TRUE(has(h.last(), "\"result\":\"ok\",\"reason\":\"bluetooth off\""));
         h.request(req("takeBack"));
         h.run_jobs();
         EXPECT_TRUE(has(h.last(), "\"result\":\"fail\",\"reason\":\"bluetooth off\""));
     }},
    {"no Bluetooth at all",
     [](TfHarness &h) {
         h.bt.power = -1;
         h.hello();
         h.request(req("list"));
         h.run_jobs();
         EXPECT_TRUE(has(h.last(), "\"reason\":\"no bluetooth\""));
     }},
};

// The parameter is an index into kScenarios, so the generated test names hold a number and no
// words.
class TrackpadScenario : public ::testing::TestWithParam<size_t> {};

TEST_P(TrackpadScenario, Plays) {
    TfHarness h;
    // Puts the row's name into the message of any failure inside play, as the test's own name
    // gives just the index.
    SCOPED_TRACE(kScenarios[GetParam()].name);
    kScenarios[GetParam()].play(h);
}

// Range leaves out its end, so passing the row count covers the last index and a new row is picked
// up without a change here.
INSTANTIATE_TEST_SUITE_P(Table, TrackpadScenario,
                         ::testing::Range<size_t>(0, sizeof kScenarios / sizeof kScenarios[0]));

TEST(BtAddress, SameDigitsAnyWriting) {
    const char *same[] = {"AA-BB-CC-DD-EE-0F", "aa:bb:cc:dd:ee:0f", "aabb ccdd ee0f"};
    for (const char *a : same)
        for (const char *b : same)
            EXPECT_TRUE(mw_bt_address_equal(a, b)) << a << " / " << b;
    // Eleven digits are no address, and such a text equals nothing, not even itself. Fourteen
    // digits are not cut down to the first twelve either.
    EXPECT_FALSE(mw_bt_address_equal("aa:bb:cc:dd:ee:0", "aa:bb:cc:dd:ee:0"));
    EXPECT_FALSE(mw_bt_address_equal("aa:bb:cc:dd:ee:0f:11", "aa:bb:cc:dd:ee:0f"));
    char out[18];
    // The text takes 17 characters and the terminator one more, so 18 bytes just suffice. With 17
    // the call fails with -1 and does not write a shortened address.
    EXPECT_EQ(mw_bt_address_format("AABB CCDD EE0F", out, sizeof out), 0);
    EXPECT_STREQ(out, "aa:bb:cc:dd:ee:0f");
    EXPECT_EQ(mw_bt_address_format("AABB CCDD EE0F", out, 17), -1);
}

// The class decides where it can and the name fills in. Minor 0x20 is a mouse or a trackpad by its
// name, 0x25 and 0x05 are trackpads under any of the names tried, and 0x10 stays a keyboard though
// it is called Trackpad. With minor 0, or major 0, the name decides. Major 4 is no input device
// even with a fitting name.
TEST(BtKind, ClassAndName) {
    struct {
        int major, minor;
        const char *name;
        int kind;
    } cases[] = {
        {5, 0x20, "Ada's TrackPad", MW_BT_KIND_TRACKPAD},
        {5, 0x20, "Ada's Mouse", MW_BT_KIND_MOUSE},
        {5, 0x25, "Pointer", MW_BT_KIND_TRACKPAD},
        {5, 0x10, "Trackpad", MW_BT_KIND_KEYBOARD},
        {5, 0x05, "x", MW_BT_KIND_TRACKPAD},
        {5, 0x00, "Some Mouse", MW_BT_KIND_MOUSE},
        {0, 0, "A Keyboard", MW_BT_KIND_KEYBOARD},
        {31, 0, "speaker", MW_BT_KIND_NONE},
        {4, 0x20, "Trackpad", MW_BT_KIND_NONE},
    };
    for (auto &c : cases)
        EXPECT_EQ(mw_bt_device_kind(c.major, c.minor, c.name), c.kind) << c.name;
}

// With the Mac still holding the trackpad, the passes come 1 s apart for the first minute,
// then after 15, 30 and 60 s, and stay at 60 s.
TEST(TrackpadGetBack, RetryTiming) {
    TfHarness h;
    three_devices(h);
    h.hello();
    h.request(req("release"));
    h.run_jobs();
    h.bt.devices[0].connects = false;
    mw_trackpad_follows_picture_stopped(&h.tf);
    int64_t stop = h.bt.now;
    // Five minutes leave room for the whole pattern: about 60 s of quick passes, then 15 + 30 + 60
    // + 60 = 165 s, which makes about 225 s of the 300.
    h.advance_to(stop + 5 * 60000);
    ASSERT_GE(h.delays.size(), 8u);
    // The quick passes are counted, not fixed, so the exact number that fits into the first minute
    // does not matter. The first delay that differs from 1000 ms starts the slow part.
    size_t quick = 0;
    while (quick < h.delays.size() && h.delays[quick] == 1000)
        quick++;
    EXPECT_GT(quick, 10u);
    ASSERT_GE(h.delays.size(), quick + 4);
    EXPECT_EQ(std::vector<int64_t>(h.delays.begin() + quick, h.delays.begin() + quick + 4),
              (std::vector<int64_t>{15000, 30000, 60000, 60000}));
    // One "not back" line a pass at most, and the first a minute on only once.
    EXPECT_TRUE(h.logged("the trackpad aa:bb:cc:dd:ee:01 is not back yet: this iMac keeps trying"));
    // The device comes back by itself.
    h.bt.devices[0].connects = true;
    // The longest delay is 60 s, so one pass is sure to fall into this stretch and find the
    // trackpad reachable.
    h.advance_to(h.bt.now + 60001);
    EXPECT_EQ(h.tf.away_count, 0);
    EXPECT_TRUE(h.logged("is back with this iMac"));
    size_t n = h.delays.size();
    h.advance_to(h.bt.now + 5 * 60000);
    EXPECT_EQ(h.delays.size(), n); // nothing left to get back
}

// A new operation overtakes a running one: the older job stops waiting with "superseded".
TEST(TrackpadGetBack, Supersession) {
    TfHarness h;
    three_devices(h);
    h.hello();
    h.bt.devices[0].connected = false;
    // The trackpad is away and will not connect, so the take back keeps waiting until something
    // ends its wait.
    h.bt.devices[0].connects = false;
    h.request(req("takeBack", kPad, "A", 1));
    // Both jobs are queued before either runs. When the first one runs, the release is already the
    // newer operation, so the take back gives up at once and the release goes on normally.
    h.request(req("release", kMouse, "A", 2));
    h.run_jobs();
    ASSERT_EQ(h.answers.size(), 2u);
    EXPECT_TRUE(has(h.answers[0], "\"seq\":1,\"op\":\"takeBack\",\"result\":\"fail\",\"reason\":"
                                  "\"superseded\""));
    EXPECT_TRUE(has(h.answers[1], "\"seq\":2,\"op\":\"release\",\"result\":\"ok\""));
    // A list does not overtake.
    h.request(req("takeBack", kPad, "A", 3));
    // The list is just as new, but it moves no device. The take back before it therefore waits
    // until its own time is up and ends with a timeout.
    h.request(req("list", kPad, "A", 4));
    h.run_jobs();
    EXPECT_TRUE(has(h.answers[2], "\"seq\":3,\"op\":\"takeBack\",\"result\":\"fail\",\"reason\":"
                                  "\"timeout\""));
}

// Fourteen jobs may be in flight; the fifteenth is answered busy.
TEST(TrackpadJobs, FifteenthIsBusy) {
    TfHarness h;
    three_devices(h);
    h.hello();
    // Nothing runs between the requests, so all the accepted jobs stay in flight. The single
    // answer at this point is the refusal of seq 15, which came without a job.
    for (int i = 1; i <= 15; i++)
        h.request(req("list", kPad, "A", i));
    ASSERT_EQ(h.queued.size(), 14u);
    ASSERT_EQ(h.answers.size(), 1u);
    EXPECT_TRUE(
        has(h.last(), "\"seq\":15,\"op\":\"list\",\"result\":\"fail\",\"reason\":\"busy\""));
    h.run_jobs();
    // Fourteen finished lists and the earlier refusal make fifteen answers. The finished jobs have
    // given their places back, so seq 16 is queued.
    EXPECT_EQ(h.answers.size(), 15u);
    h.request(req("list", kPad, "A", 16));
    EXPECT_EQ(h.queued.size(), 1u);
}

// The real worker thread runs jobs in order and hands them back.
TEST(TrackpadWorker, RunsInOrderAndStops) {
    FakeBt bt;
    bt.devices = {{kPad, "Magic Trackpad", MW_BT_KIND_TRACKPAD}};
    // The jobs keep a bare pointer to ops, so ops and the fake behind it have to outlive the
    // worker.
    mw_bt_ops ops = bt.ops();
    // The hand-back may come on the worker's thread while the test polls the list, so both sides
    // take the lock.
    struct Sink {
        std::mutex lock;
        std::vector<int64_t> seqs;
    } sink;
    // The callback has no captures, so it can be passed as a plain function, and it reaches the
    // sink through the context pointer. It owns the job it is given, which is destroyed when it
    // returns.
    mw_tf_worker *w = mw_tf_worker_new(
        nullptr, nullptr,
        [](void *c, std::unique_ptr<mw_tf_job> job) {
            auto *s = static_cast<Sink *>(c);
            std::lock_guard<std::mutex> g(s->lock);
            s->seqs.push_back(job->seq);
        },
        &sink);
    for (int i = 0; i < 5; i++) {
        auto job = std::make_unique<mw_tf_job>();
        job->op = MW_TF_LIST;
        job->bt = &ops;
        job->seq = i;
        ASSERT_EQ(mw_tf_worker_enqueue(w, job), 0);
    }
    // Waits up to about one second, 500 rounds of 2 ms, and leaves as soon as the five jobs are
    // back.
    for (int i = 0; i < 500; i++) {
        {
            std::lock_guard<std::mutex> g(sink.lock);
            if (sink.seqs.size() == 5) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The comparison after this reads the list without the lock, so the worker has to be stopped
    // first.
    mw_tf_worker_free(w);
    EXPECT_EQ(sink.seqs, (std::vector<int64_t>{0, 1, 2, 3, 4}));
}

} // namespace
