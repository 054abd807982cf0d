#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace zv::test {

// A path in the test's temporary folder that no other running test uses: ctest runs the tests of one file
// at the same time, and other checkouts may run the same tests beside them.
inline std::string TempPath(const std::string& Name) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return ::testing::TempDir() + "zv" + std::to_string(::getpid()) + "_" +
           (info != nullptr ? std::string(info->name()) + "_" : std::string()) + Name;
}

}  // namespace zv::test
