/*
 * Tests who owns the bytes behind a record. FromBytes makes a record borrow the caller's bytes,
 * and ToBytes switches it to an empty store of its own before serializing; copies and nested
 * records have stores of their own too.
 */
#include <cstdint>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ostrel/Records.hpp"

namespace {

using namespace RecordsTest;

TEST(Streamable, WritingIntoABorrowedStoreThrowsUntilToBytesResetsIt) {
    auto source = Filled();
    const auto bytes = Encode(source);

    Everything record;
    record.FromBytes(bytes);
    // Serialize alone does not switch stores, so it finds the borrowed alternative of the variant
    // and throws.
    EXPECT_THROW(record.Serialize(), std::bad_variant_access);
    EXPECT_EQ(record.ToBytes(), bytes);
}

TEST(Streamable, ACopyWritesIntoItsOwnStore) {
    auto original = Filled();
    // Kept as a reference, next to a separate snapshot in expected, so that a copy writing into
    // the original's store would show up here.
    const auto& originalBytes = original.ToBytes();
    const auto expected = originalBytes;

    auto copy = original;
    copy.mByte = 0x01;
    const auto copyBytes = copy.ToBytes();
    EXPECT_EQ(originalBytes, expected);
    ASSERT_FALSE(copyBytes.empty());
    EXPECT_EQ(copyBytes[0], 0x01);

    Everything assigned;
    assigned = original;
    assigned.mByte = 0x02;
    const auto assignedBytes = assigned.ToBytes();
    EXPECT_EQ(originalBytes, expected);
    ASSERT_FALSE(assignedBytes.empty());
    EXPECT_EQ(assignedBytes[0], 0x02);

    // A copy of a record that borrows its bytes does not borrow them too.
    Everything borrowing;
    borrowing.FromBytes(expected);
    auto fromBorrowing = borrowing;
    EXPECT_NO_THROW(fromBorrowing.Serialize());
}

TEST(Streamable, ANestedRecordKeepsItsOwnBytesAfterTheOuterWrite) {
    Field<Inner> outer;
    outer.mValue.mNumber = 5;
    outer.mValue.mText = "A";
    const auto bytes = outer.ToBytes();
    // The span points into the nested record, so outer must stay alive while it is used.
    const auto held = outer.mValue.Held();
    EXPECT_EQ(std::vector<std::uint8_t>(held.begin(), held.end()), Hex("05 00 00 00 00 00 00 00 21 41"));
    EXPECT_EQ(bytes, Hex("2A 05 00 00 00 00 00 00 00 21 41"));
}

TEST(Streamable, ToBytesStartsFromAnEmptyStoreEachTime) {
    auto record = Filled();
    const auto first = record.ToBytes();
    // Without the reset, the second call would append and return the content twice.
    EXPECT_EQ(record.ToBytes(), first);
}

} // namespace
