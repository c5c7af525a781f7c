/*
 * Walks a path text through PushElementPath and PopElementPath: entering adds a backslash and the
 * name, leaving cuts the text from its last backslash on. The path is optional, and having no path
 * is kept apart from holding an empty one.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "regtree/registry_tree.h"
#include "session/element_path.h"
#include "support/scratch_store.h"

namespace {

using kv::PopElementPath;
using kv::PushElementPath;

// A walk into and out of elements: a name enters it, nullptr leaves the last one.
TEST(ElementPath, EnteringAndLeavingElements) {
    struct Step {
        const char16_t* enter;  // nullptr: leave
        std::optional<std::u16string> after;
    };
    // An empty name still adds its backslash, so one leave undoes it and alerts stays. Leaving at
    // the empty text changes nothing; it does not go back to no path.
    const Step steps[] = {
        {u"tallowin_configuration", u"\\tallowin_configuration"},
        {u"endpoint_control", u"\\tallowin_configuration\\endpoint_control"},
        {nullptr, u"\\tallowin_configuration"},
        {u"alerts", u"\\tallowin_configuration\\alerts"},
        {u"", u"\\tallowin_configuration\\alerts\\"},
        {nullptr, u"\\tallowin_configuration\\alerts"},
        {nullptr, u"\\tallowin_configuration"},
        {nullptr, u""},
        {nullptr, u""},
        {u"again", u"\\again"},
    };
    // Starts with no path, so the first step also has to create the text.
    std::optional<std::u16string> path;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.enter ? kvtest::U8(step.enter) : "leave");
        if (step.enter != nullptr)
            PushElementPath(path, step.enter);
        else
            PopElementPath(path);
        EXPECT_EQ(path, step.after);
    }
}

TEST(ElementPath, LeavingWithNoPathKeepsNoPath) {
    std::optional<std::u16string> path;
    PopElementPath(path);
    EXPECT_FALSE(path.has_value());
}

TEST(ElementPath, EnteringFromAnEmptyTextStartsAtTheTop) {
    std::optional<std::u16string> path = u"";
    PushElementPath(path, u"a");
    EXPECT_EQ(path, std::u16string(u"\\a"));
}

}  // namespace
