#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/serial_worker.h"

namespace zuvo {
namespace {

using namespace std::chrono_literals;

TEST(SerialWorker, RunsJobsOneAtATimeInOrderOnItsOwnThread) {
    SerialWorker worker;
    std::vector<int> order;  // touched by the jobs only, one at a time
    std::atomic<int> running{0}, most_at_once{0};
    std::atomic<bool> on_caller{false}, saw_worker_thread{true};
    const auto caller = std::this_thread::get_id();
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(worker.post([&, i] {
            most_at_once = std::max(most_at_once.load(), ++running);
            if (std::this_thread::get_id() == caller) on_caller = true;
            if (!worker.on_worker_thread()) saw_worker_thread = false;
            order.push_back(i);
            --running;
        }));
    worker.wait_idle();
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(most_at_once, 1);
    EXPECT_FALSE(on_caller);
    EXPECT_TRUE(saw_worker_thread);
    EXPECT_FALSE(worker.on_worker_thread());
}

TEST(SerialWorker, StopLetsTheRunningJobFinishAndDropsTheQueuedOnes) {
    SerialWorker worker;
    std::promise<void> started, gate;
    std::atomic<bool> first_done{false}, later_ran{false};
    worker.post([&, g = gate.get_future().share()] {
        started.set_value();
        g.wait();
        first_done = true;
    });
    worker.post([&] { later_ran = true; });
    started.get_future().wait();
    worker.request_stop();
    EXPECT_TRUE(worker.stopping());
    EXPECT_FALSE(worker.post([&] { later_ran = true; }));  // refused once a stop has begun
    gate.set_value();
    worker.stop();
    EXPECT_TRUE(first_done);
    worker.stop();  // again: nothing to do
    EXPECT_FALSE(worker.post([&] { later_ran = true; }));
    worker.wait_idle();  // returns after a stop too
    EXPECT_FALSE(later_ran);
}

TEST(SerialWorker, DestructorWaitsForTheRunningJob) {
    std::atomic<bool> done{false};
    std::promise<void> started;
    {
        SerialWorker worker;
        worker.post([&] {
            started.set_value();
            // Long enough that a destructor which did not wait would return first.
            std::this_thread::sleep_for(50ms);
            done = true;
        });
        started.get_future().wait();
    }
    EXPECT_TRUE(done);
}

TEST(SerialWorker, AJobThatOutlastsTheJoinLimitIsLeftToFinishAlone) {
    auto gate = std::make_shared<std::promise<void>>();
    auto finished = std::make_shared<std::promise<void>>();
    std::promise<void> started;
    auto worker = std::make_unique<SerialWorker>(1ms);
    worker->post([&started, g = gate->get_future().share(), finished] {
        started.set_value();
        g.wait();  // a read that does not return until the test lets it
        finished->set_value();
    });
    started.get_future().wait();
    worker->stop();  // returns although the job is still blocked
    worker.reset();
    gate->set_value();
    EXPECT_EQ(finished->get_future().wait_for(10s), std::future_status::ready);
}

TEST(SerialWorker, AJobMayStopItsOwnWorkerAndHoldTheLastReferenceToIt) {
    // The owner's destructor signals once the worker inside it has been destroyed.
    struct Owner {
        std::promise<void> destroyed;
        struct Signal {
            std::promise<void>* p;
            ~Signal() { p->set_value(); }
        } signal{&destroyed};
        SerialWorker worker;  // destroyed before `signal`
    };
    auto owner = std::make_shared<Owner>();
    auto destroyed = owner->destroyed.get_future();
    std::atomic<bool> later_ran{false};
    std::promise<void> stopped_itself, release;
    owner->worker.post([owner, &stopped_itself, r = release.get_future().share()] {
        owner->worker.stop();  // does not wait for itself
        stopped_itself.set_value();
        r.wait();
    });
    owner->worker.post([&] { later_ran = true; });
    stopped_itself.get_future().wait();
    owner.reset();  // the running job now holds the last reference
    release.set_value();
    ASSERT_EQ(destroyed.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(later_ran);
}

}  // namespace
}  // namespace zuvo
