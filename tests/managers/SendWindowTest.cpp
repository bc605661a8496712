#include <cstddef>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "ipc/networking/managers/SendWindow.hpp"

namespace {

using IPC::Networking::Managers::SendWindow;

// Conversations with one address take turns: the window starts at most its share at once, the others in the
// order they came as places free up, and a place is free once the last copy of its slot has gone. Waiting ones
// start through the io_context, which the test runs itself.
class Window : public ::testing::Test {
protected:
    void Enter(const std::string& aAddress, int aId) {
        mWindow->Enter(aAddress, [this, aId](SendWindow::Slot aSlot) {
            mStarted.push_back(aId);
            mSlots.push_back(std::move(aSlot));
        });
    }

    // Ends the conversation that holds the slot at aIndex of those started, and runs what that starts.
    void End(std::size_t aIndex) {
        mSlots.at(aIndex).reset();
        mIo.restart();
        mIo.poll();
    }

    asio::io_context mIo;
    std::shared_ptr<SendWindow> mWindow = SendWindow::Make(mIo.get_executor(), 2);
    std::vector<int> mStarted;
    std::vector<SendWindow::Slot> mSlots;
};

TEST_F(Window, AtMostItsShareRunsAndTheOthersStartInTheirOrderAsPlacesFreeUp) {
    for (int id = 0; id < 5; ++id) {
        Enter("10.0.0.1", id);
    }
    Enter("10.0.0.2", 100);
    EXPECT_EQ(mStarted, (std::vector<int>{0, 1, 100}));
    EXPECT_EQ(mWindow->Running("10.0.0.1"), 2U);
    EXPECT_EQ(mWindow->Waiting("10.0.0.1"), 3U);

    End(1);
    EXPECT_EQ(mStarted, (std::vector<int>{0, 1, 100, 2}));
    // A newcomer does not overtake those waiting.
    Enter("10.0.0.1", 5);
    End(0);
    End(3);
    EXPECT_EQ(mStarted, (std::vector<int>{0, 1, 100, 2, 3, 4}));
    for (std::size_t index = 0; index < mSlots.size(); ++index) {
        End(index);
    }
    EXPECT_EQ(mStarted.back(), 5);
    for (std::size_t index = 0; index < mSlots.size(); ++index) {
        End(index);
    }
    for (const auto* address : {"10.0.0.1", "10.0.0.2"}) {
        EXPECT_EQ(mWindow->Running(address), 0U) << address;
        EXPECT_EQ(mWindow->Waiting(address), 0U) << address;
    }
}

TEST_F(Window, APlaceIsHeldWhileAnyCopyOfItsSlotIsAndFreedByTheLast) {
    Enter("10.0.0.1", 0);
    Enter("10.0.0.1", 1);
    Enter("10.0.0.1", 2);
    // A conversation hands its handler on (a new connection after a kept one closed, say): two copies of one slot.
    auto handedOn = mSlots[0];
    End(0);
    EXPECT_EQ(mStarted.size(), 2U);
    handedOn.reset();
    mIo.restart();
    mIo.poll();
    EXPECT_EQ(mStarted, (std::vector<int>{0, 1, 2}));
}

TEST_F(Window, WaitingConversationsOfAWindowThatIsGoneAreDroppedAndASlotOutlivingItFreesNothing) {
    Enter("10.0.0.1", 0);
    Enter("10.0.0.1", 1);
    Enter("10.0.0.1", 2);
    mWindow.reset();
    mSlots.clear();
    mIo.restart();
    mIo.poll();
    EXPECT_EQ(mStarted, (std::vector<int>{0, 1}));
}

TEST_F(Window, AClosedWindowDropsThoseWaitingAndStartsNothingMore) {
    Enter("10.0.0.1", 0);
    Enter("10.0.0.1", 1);
    Enter("10.0.0.1", 2);
    mWindow->Close();
    End(0);
    Enter("10.0.0.1", 3);
    Enter("10.0.0.2", 4);
    EXPECT_EQ(mStarted, (std::vector<int>{0, 1}));
    EXPECT_EQ(mWindow->Waiting("10.0.0.1"), 0U);
}

} // namespace
