/*
 * Tests RestService::parseSelect, which turns a select list into items with a name, alias, star,
 * embed and inner flags and child items, and gives nothing for malformed input.
 */
#include <gtest/gtest.h>

#include "RestService.h"

using namespace kavelo::backend;

TEST(RestQueryTest, ParsesColumnListsWithEmbeddedRelations) {
    auto items = RestService::parseSelect("full_name, organization_id, organizations(name)");
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 3u);
    EXPECT_EQ((*items)[0].name, "full_name");
    EXPECT_TRUE((*items)[2].embed);
    EXPECT_EQ((*items)[2].name, "organizations");
    ASSERT_EQ((*items)[2].children.size(), 1u);
    EXPECT_EQ((*items)[2].children[0].name, "name");

    // "member:" sets the alias and "!inner" sets the inner flag on the embedded profiles relation.
    auto nested = RestService::parseSelect("*,member:profiles!inner(email,full_name)");
    ASSERT_TRUE(nested);
    EXPECT_TRUE((*nested)[0].star);
    EXPECT_EQ((*nested)[1].alias, "member");
    EXPECT_TRUE((*nested)[1].inner);
    EXPECT_EQ((*nested)[1].children.size(), 2u);
}

TEST(RestQueryTest, RejectsMalformedSelects) {
    // Empty items, unbalanced parentheses, text after a closing parenthesis, semicolons and quotes
    // are refused.
    for (const char* bad :
         {"a,,b", "organizations(name", "name)", "a;drop table x", "x(*)y", "\"open"}) {
        EXPECT_FALSE(RestService::parseSelect(bad)) << bad;
    }
}
