// The table catalogue of the REST API: columns, types, relations and row access rules.
// Built once at start-up and read-only afterwards, so every thread may use it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Database.h"

namespace kavelo::backend {

enum class ColumnType { Text, Uuid, Integer, Real, Boolean, Json, TextArray, Timestamp };

struct ColumnDef {
    std::string name;
    ColumnType type = ColumnType::Text;
    bool userInsertable = false;  // a signed-in user may set it on insert
    bool userUpdatable = false;   // a signed-in user may change it
};

struct ForeignKey {
    std::string column;    // in this table
    std::string refTable;  // the table it points at
    std::string refColumn;
};

// Row access for signed-in users, as SQL boolean expressions over the table's columns.
// auth_uid() gives the caller's user id. An empty rule means: not allowed at all.
struct AccessRules {
    std::string select;
    std::string insertCheck;
    std::string update;  // rows that may be changed (and must still hold afterwards)
    std::string remove;
};

struct TableDef {
    std::string name;
    std::vector<ColumnDef> columns;
    std::vector<ForeignKey> foreignKeys;
    AccessRules rules;
    bool isView = false;
    std::string primaryKey = "id";

    const ColumnDef* column(const std::string& name) const;
};

class Schema {
public:
    Schema();
    const TableDef* table(const std::string& name) const;
    const std::vector<TableDef>& tables() const { return tables_; }

    // Creates every table, view and index, and the built-in rows (buckets, system templates).
    static void migrate(Database& db);

private:
    std::vector<TableDef> tables_;
};

}  // namespace kavelo::backend
