/*
 * Checks that a file descriptor has one owner at most, by asking the kernel whether the number is
 * still open after moves, release, reset and close.
 */
#include "platform/glib/UniqueFd.h"

#include <gtest/gtest.h>

#include <fcntl.h>

namespace {

bool IsOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, ClosesOnceAndPassesOwnershipOnMove)
{
    int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        glib::UniqueFd first(raw);
        glib::UniqueFd second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(second.Get(), raw);
        glib::UniqueFd third;
        third = std::move(second);
        EXPECT_TRUE(IsOpen(raw));
    }
    EXPECT_FALSE(IsOpen(raw));
}

TEST(UniqueFd, ReleaseHandsTheDescriptorBackAndCloseReportsTheResult)
{
    glib::UniqueFd owner(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int raw = owner.Release();
    EXPECT_FALSE(owner);
    EXPECT_TRUE(IsOpen(raw));
    owner.Reset(raw);
    EXPECT_EQ(owner.Close(), 0);
    EXPECT_FALSE(IsOpen(raw));
    // Nothing is owned by now, so closing again yields 0, not the error of a bad descriptor.
    EXPECT_EQ(owner.Close(), 0);
}

} // namespace
