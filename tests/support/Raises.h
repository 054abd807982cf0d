// The message of the exception an action raises, for tests that pin what a failure says.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace zv::test {

// Runs Action and returns the message of the exception of class E it raises. Raising nothing is a test
// failure (and gives ""); an exception of another class passes through to the test.
template <class E, class TAction>
std::string MessageOf(TAction&& Action) {
    try {
        Action();
    } catch (const E& e) {
        return e.Message();
    }
    ADD_FAILURE() << "no exception";
    return {};
}

// The same as "ClassName: Message", for a test that pins the class as well.
template <class E, class TAction>
std::string ClassAndMessageOf(TAction&& Action) {
    try {
        Action();
    } catch (const E& e) {
        return std::string(e.ClassName()) + ": " + e.Message();
    }
    ADD_FAILURE() << "no exception";
    return {};
}

}  // namespace zv::test
