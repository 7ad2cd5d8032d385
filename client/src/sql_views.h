#pragma once
// The catalogue views sys.sysprocedure and sys.sysprocparm, written as subqueries over
// pg_proc so that they work on any server without installing anything there.
#include <string>
#include <string_view>
#include <vector>

namespace qdbclient::sql {

struct CatalogView {
    std::string_view name;     // "sysprocedure", "sysprocparm"
    std::string_view subquery; // parenthesised SELECT
};

// The view called `lowerName` in schema sys, or nullptr.
const CatalogView *findCatalogView(std::string_view lowerName) noexcept;

// Key join between two catalogue views: pairs (column of a, column of b); empty when
// the views are not related.
std::vector<std::pair<std::string, std::string>> catalogViewKey(std::string_view a, std::string_view b);

} // namespace qdbclient::sql
