// Trackpad follows as the program wires it: the switch read from the support folder, a request
// run on the real worker and answered from the main queue. No Bluetooth table: "no bluetooth";
// a refusing permission: "bluetooth not allowed"; before the worker's start and after its stop a
// request is "busy".
#include "receiver/program/wire_trackpad_follows.h"

#include "platform/dispatch/main_queue.h"
#include "shared/support_paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Drives one trackpad-follows table through its whole life in a single test: before the worker
// runs, while it runs, with Bluetooth refused, and after the stop. Each request carries a sequence
// number and a pointer to an Answers, whose send adds the reply's JSON to a list, so the size of
// that list shows how many replies came and when. HOME points at a temporary folder throughout,
// and the order of the steps matters because each one builds on the state the last one left.
struct Answers {
    std::vector<std::string> json;
    static int send(void *ctx, const uint8_t *p, size_t n) {
        // The first 5 bytes come before the JSON and are skipped, so n must be at least 5: the
        // subtraction is unsigned and would wrap below that.
        static_cast<Answers *>(ctx)->json.emplace_back(reinterpret_cast<const char *>(p) + 5,
                                                       n - 5);
        return 0;
    }
};

TEST(WireTrackpadFollows, AnswersFromTheWorkerOnTheMainQueue) {
    char tmpl[] = "/tmp/tf-home-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string home = tmpl;
    const char *old_home = getenv("HOME");
    // The value is copied before setenv runs, since that may invalidate the pointer getenv gave;
    // afterwards old_home only tells whether HOME was set at all.
    std::string saved = old_home ? old_home : "";
    setenv("HOME", home.c_str(), 1);
    ASSERT_EQ(mw_cfg_make_support_dir(home.c_str()), 0);
    char path[1024];
    ASSERT_EQ(mw_cfg_support_path(home.c_str(), "trackpad-follows", path, sizeof path), 0);
    // The switch is on disk before the table is asked for, so the hello below finds it on.
    FILE *f = fopen(path, "w");
    ASSERT_NE(f, nullptr);
    fputs("on\n", f);
    fclose(f);

    const mw_input_ops *ops = mw_wire_trackpad_input(nullptr, nullptr);
    ASSERT_TRUE(ops->trackpad_follows_hello && ops->trackpad_follows_request &&
                ops->trackpad_follows_picture_stopped && ops->step_aside_set_bluetooth_hook &&
                ops->trackpad_ready_line);
    mw_main_queue *q = mw_main_queue_create(nullptr);
    mw_wire_trackpad_main_queue(q);
    EXPECT_TRUE(ops->trackpad_follows_hello(nullptr));
    Answers early;
    const std::string before = "{\"v\":1,\"seq\":8,\"op\":\"list\"}";
    ops->trackpad_follows_request(nullptr, reinterpret_cast<const uint8_t *>(before.data()),
                                  before.size(), true, "Mac", Answers::send, &early);
    // The queue has not been run yet, so this reply was sent from inside the request call itself.
    ASSERT_EQ(early.json.size(), 1u);
    EXPECT_NE(
        early.json[0].find("\"seq\":8,\"op\":\"list\",\"result\":\"fail\",\"reason\":\"busy\""),
        std::string::npos)
        << early.json[0];
    ASSERT_TRUE(ops->trackpad_worker_start && ops->trackpad_worker_stop);
    ops->trackpad_worker_start();
    Answers a;
    const std::string req = "{\"v\":1,\"seq\":9,\"op\":\"list\"}";
    EXPECT_EQ(ops->trackpad_follows_request(nullptr, reinterpret_cast<const uint8_t *>(req.data()),
                                            req.size(), true, "Mac", Answers::send, &a),
              1);
    // The worker's reply waits on the main queue and reaches send only when this thread runs it.
    // The loop gives up after 1000 turns of 2 ms, a little over 2 seconds.
    for (int i = 0; i < 1000 && a.json.empty(); i++) {
        mw_main_queue_run(q);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(a.json.size(), 1u);
    EXPECT_EQ(a.json[0], "{\"v\":1,\"seq\":9,\"op\":\"list\",\"result\":\"fail\",\"reason\":\"no "
                         "bluetooth\",\"ms\":0,\"devices\":[]}");

    // A bus that refuses BlueZ: the request is refused at once, and the step aside's tick
    // finds nothing waiting.
    ASSERT_TRUE(ops->bluetooth_authorization && ops->trackpad_follows_resume);
    EXPECT_EQ(ops->bluetooth_authorization(), 0);
    mw_wire_trackpad_authorization([](void *) { return 2; }, nullptr);
    EXPECT_EQ(ops->bluetooth_authorization(), 2);
    const std::string again = "{\"v\":1,\"seq\":10,\"op\":\"release\",\"address\":\"a\"}";
    EXPECT_EQ(ops->trackpad_follows_request(nullptr,
                                            reinterpret_cast<const uint8_t *>(again.data()),
                                            again.size(), true, "Mac", Answers::send, &a),
              1);
    ops->trackpad_follows_resume();
    // Still two replies after the resume: the refusal came during the request without a turn of
    // the queue, and the resume added no second one.
    ASSERT_EQ(a.json.size(), 2u);
    EXPECT_NE(a.json[1].find("\"seq\":10,\"op\":\"release\",\"result\":\"fail\",\"reason\":"
                             "\"bluetooth not allowed\""),
              std::string::npos)
        << a.json[1];
    // Null takes the refusing function out again, so it plays no part in the request made after
    // the stop.
    mw_wire_trackpad_authorization(nullptr, nullptr);

    ops->trackpad_follows_picture_stopped();
    EXPECT_EQ(ops->trackpad_ready_line(nullptr), nullptr);
    ops->trackpad_worker_stop();
    EXPECT_TRUE(ops->trackpad_follows_hello(nullptr)); // a session that outlives the worker
    Answers late;
    const std::string after = "{\"v\":1,\"seq\":11,\"op\":\"list\"}";
    ops->trackpad_follows_request(nullptr, reinterpret_cast<const uint8_t *>(after.data()),
                                  after.size(), true, "Mac", Answers::send, &late);
    ASSERT_EQ(late.json.size(), 1u);
    EXPECT_NE(late.json[0].find("\"reason\":\"busy\""), std::string::npos) << late.json[0];
    // The queue goes only after the worker has stopped, so no reply can be posted to a queue that
    // is gone.
    mw_main_queue_destroy(q);
    remove(path);
    // A HOME that was unset is unset again, because an empty value is not the same to code that
    // reads it.
    if (old_home)
        setenv("HOME", saved.c_str(), 1);
    else
        unsetenv("HOME");
    std::string cleanup = "rm -rf '" + home + "'";
    EXPECT_EQ(system(cleanup.c_str()), 0);
}

} // namespace
