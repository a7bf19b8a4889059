/*
 * Builds the catalogue the REST layer works from, and creates the SQLite tables behind it. The
 * constructor fills `tables_` once with each exposed table, giving its typed columns, the flags
 * that let a signed-in user set them on insert or update, and the foreign keys used to embed
 * related tables. It also gives the row rules, in the order select, insert check, update, delete.
 * The rules are SQL fragments built from the shared membership subqueries, and `auth_uid()` in
 * them stands for the caller. `table` and `TableDef::column` are linear lookups that return
 * pointers into that storage. `migrate` is separate and static: it runs the DDL against a
 * Database, independent of the catalogue.
 */
#include "Schema.h"

namespace kavelo::backend {

namespace {

using CT = ColumnType;

// Columns default to neither insertable nor updatable, so a column is writable by a user only
// where the flags are passed explicitly.
ColumnDef col(std::string name, CT type, bool ins = false, bool upd = false) {
    return ColumnDef{std::move(name), type, ins, upd};
}

// Organisations the caller belongs to, and those the caller runs.
const std::string kMemberOrgs =
    "(SELECT organization_id FROM organization_members WHERE user_id = auth_uid())";
// Same as kMemberOrgs but restricted to the owner and admin roles, so an owner or admin of the
// organisation passes and a plain member does not.
const std::string kAdminOrgs =
    "(SELECT organization_id FROM organization_members WHERE user_id = auth_uid() "
    "AND role IN ('owner','admin'))";

}  // namespace

// Linear search by exact, case-sensitive name; returns nullptr for an unknown column, and callers
// must check for that.
const ColumnDef* TableDef::column(const std::string& n) const {
    for (const auto& c : columns) {
        if (c.name == n)
            return &c;
    }
    return nullptr;
}

// `tables_` is appended to only here, so the pointers handed out by `table` and `column` stay
// valid for the Schema's lifetime.
Schema::Schema() {
    // Profiles are readable by their owner and by anyone sharing an organisation with them. A user
    // may update only their own row and only the three flagged columns. There is no insert or
    // delete rule, so users cannot do either.
    tables_.push_back(TableDef{
        "profiles",
        {col("id", CT::Uuid), col("user_id", CT::Uuid), col("email", CT::Text),
         col("full_name", CT::Text, false, true), col("avatar_url", CT::Text, false, true),
         col("organization_id", CT::Uuid), col("last_active_at", CT::Timestamp, false, true),
         col("created_at", CT::Timestamp), col("updated_at", CT::Timestamp)},
        {{"organization_id", "organizations", "id"}},
        {"user_id = auth_uid() OR user_id IN (SELECT m.user_id FROM organization_members m "
         "WHERE m.organization_id IN " +
             kMemberOrgs + ")",
         "", "user_id = auth_uid()", ""}});

    // Members read their organisations, owners and admins update them; branding changes also go
    // through the RPC, which applies its own value checks.
    tables_.push_back(TableDef{
        "organizations",
        {col("id", CT::Uuid), col("name", CT::Text, false, true), col("invite_code", CT::Text),
         col("brand_name", CT::Text, false, true), col("brand_color", CT::Text, false, true),
         col("brand_font", CT::Text, false, true), col("brand_logo_url", CT::Text, false, true),
         col("created_at", CT::Timestamp), col("updated_at", CT::Timestamp)},
        {},
        {"id IN " + kMemberOrgs, "", "id IN " + kAdminOrgs, ""}});

    // The user_id relation points at profiles.user_id so member rows can embed the profile; this
    // catalogue exposes no users table. No column is insertable and no insert rule exists, so
    // members join by other means.
    tables_.push_back(TableDef{
        "organization_members",
        {col("id", CT::Uuid), col("organization_id", CT::Uuid), col("user_id", CT::Uuid),
         col("role", CT::Text, false, true), col("team_id", CT::Uuid, false, true),
         col("can_record", CT::Boolean), col("created_at", CT::Timestamp)},
        {{"organization_id", "organizations", "id"},
         {"user_id", "profiles", "user_id"},
         {"team_id", "teams", "id"}},
        {"organization_id IN " + kMemberOrgs, "", "organization_id IN " + kAdminOrgs, ""}});

    // Invites can be read by members and removed by admins, but not created or changed through
    // this API by signed-in users.
    tables_.push_back(TableDef{
        "organization_invites",
        {col("id", CT::Uuid), col("organization_id", CT::Uuid), col("email", CT::Text),
         col("name", CT::Text), col("status", CT::Text), col("can_record", CT::Boolean),
         col("invited_by", CT::Uuid), col("created_at", CT::Timestamp),
         col("accepted_at", CT::Timestamp)},
        {{"organization_id", "organizations", "id"}},
        {"organization_id IN " + kMemberOrgs, "", "", "organization_id IN " + kAdminOrgs}});

    // Read-only for members; with no insertable or updatable columns and empty write rules, only
    // the service role writes here.
    tables_.push_back(
        TableDef{"organization_sso_domains",
                 {col("id", CT::Uuid), col("organization_id", CT::Uuid), col("domain", CT::Text),
                  col("verified", CT::Boolean), col("created_at", CT::Timestamp)},
                 {{"organization_id", "organizations", "id"}},
                 {"organization_id IN " + kMemberOrgs, "", "", ""}});

    // Built as a local first because the view needs non-default fields. It has no id column, so
    // user_id serves as the key. Like the other tables, it is read only through its select rule.
    TableDef stats{
        "organization_member_stats",
        {col("organization_id", CT::Uuid), col("user_id", CT::Uuid), col("full_name", CT::Text),
         col("email", CT::Text), col("role", CT::Text), col("team_id", CT::Uuid),
         col("meeting_count", CT::Integer), col("last_active_at", CT::Timestamp)},
        {{"organization_id", "organizations", "id"}, {"team_id", "teams", "id"}},
        {"organization_id IN " + kMemberOrgs, "", "", ""}};
    stats.isView = true;
    stats.primaryKey = "user_id";
    tables_.push_back(stats);

    // Teams carry insert, update and delete rules, all limited to the organisation's owners and
    // admins; any member may read them.
    tables_.push_back(
        TableDef{"teams",
                 {col("id", CT::Uuid, true), col("organization_id", CT::Uuid, true),
                  col("name", CT::Text, true, true), col("brand_color", CT::Text, true, true),
                  col("brand_logo_url", CT::Text, true, true), col("created_at", CT::Timestamp)},
                 {{"organization_id", "organizations", "id"}},
                 {"organization_id IN " + kMemberOrgs, "organization_id IN " + kAdminOrgs,
                  "organization_id IN " + kAdminOrgs, "organization_id IN " + kAdminOrgs}});

    // Users see and update only their own meetings, and of all these columns only meeting_name is
    // user-updatable. Insert and delete have no rule.
    tables_.push_back(TableDef{"meetings",
                               {col("id", CT::Uuid),
                                col("user_id", CT::Uuid),
                                col("organization_id", CT::Uuid),
                                col("recording_id", CT::Uuid),
                                col("meeting_name", CT::Text, false, true),
                                col("source", CT::Text),
                                col("language", CT::Text),
                                col("output_language", CT::Text),
                                col("status", CT::Text),
                                col("recipients", CT::Json),
                                col("participants", CT::TextArray),
                                col("speaker_count", CT::Integer),
                                col("speaker_count_mode", CT::Text),
                                col("include_transcription", CT::Boolean),
                                col("attachment_word", CT::Boolean),
                                col("prompt_template_id", CT::Uuid),
                                col("early_mapping_status", CT::Text),
                                col("chunk_count", CT::Integer),
                                col("duration_seconds", CT::Real),
                                col("audio_path", CT::Text),
                                col("is_paused", CT::Boolean),
                                col("total_paused_ms", CT::Integer),
                                col("submitted_at", CT::Timestamp),
                                col("transcribing_at", CT::Timestamp),
                                col("generating_at", CT::Timestamp),
                                col("delivered_at", CT::Timestamp),
                                col("failed_reason", CT::Text),
                                col("created_at", CT::Timestamp),
                                col("updated_at", CT::Timestamp)},
                               {{"organization_id", "organizations", "id"},
                                {"prompt_template_id", "prompt_templates", "id"}},
                               {"user_id = auth_uid()", "", "user_id = auth_uid()", ""}});

    // Every rule ties rows to the caller, so each user manages only their own contact list.
    tables_.push_back(TableDef{
        "user_contacts",
        {col("id", CT::Uuid, true), col("user_id", CT::Uuid, true),
         col("name", CT::Text, true, true), col("email", CT::Text, true, true),
         col("use_count", CT::Integer, true, true), col("is_favorite", CT::Boolean, true, true),
         col("last_used_at", CT::Timestamp, true, true), col("created_at", CT::Timestamp)},
        {},
        {"user_id = auth_uid()", "user_id = auth_uid()", "user_id = auth_uid()",
         "user_id = auth_uid()"}});

    // System templates are visible to every signed-in user, alongside their organisations'
    // templates and the ones they created. Inserts need scope organization or team, the caller as
    // creator and admin rights, and a team that belongs to the same organisation. The
    // table-qualified prompt_templates.organization_id is needed because, inside the subquery over
    // teams, a bare organization_id would bind to t.organization_id and the team check would
    // always hold. Delete never reaches system templates.
    tables_.push_back(TableDef{
        "prompt_templates",
        {col("id", CT::Uuid, true),
         col("name", CT::Text, true, true),
         col("description", CT::Text, true, true),
         col("scope", CT::Text, true, true),
         col("language", CT::Text, true, true),
         col("icon", CT::Text, true, true),
         col("sort_order", CT::Integer, true, true),
         col("is_default", CT::Boolean, true, true),
         col("is_active", CT::Boolean, true, true),
         col("organization_id", CT::Uuid, true),
         col("team_id", CT::Uuid, true, true),
         col("generation_status", CT::Text, true, true),
         col("generation_error", CT::Text),
         col("generation_completed_at", CT::Timestamp),
         col("system_prompt", CT::Text, true, true),
         col("builder_config", CT::Json, true, true),
         col("builder_version", CT::Integer, true, true),
         col("created_by", CT::Uuid, true),
         col("created_at", CT::Timestamp),
         col("updated_at", CT::Timestamp)},
        {{"organization_id", "organizations", "id"}, {"team_id", "teams", "id"}},
        {"scope = 'system' OR organization_id IN " + kMemberOrgs + " OR created_by = auth_uid()",
         "scope IN ('organization','team') AND created_by = auth_uid() AND organization_id IN " +
             kAdminOrgs +
             " AND (team_id IS NULL OR team_id IN (SELECT t.id FROM teams t WHERE "
             "t.organization_id = prompt_templates.organization_id))",
         "scope IN ('organization','team') AND organization_id IN " + kAdminOrgs +
             " AND (team_id IS NULL OR team_id IN (SELECT t.id FROM teams t WHERE "
             "t.organization_id = prompt_templates.organization_id))",
         "scope <> 'system' AND organization_id IN " + kAdminOrgs}});

    // Admins may link a template to a team only when both the template and the team belong to the
    // link's organisation, checked with the same table-qualified references. Links cannot be
    // updated, only deleted by admins.
    tables_.push_back(TableDef{
        "prompt_template_team_access",
        {col("id", CT::Uuid, true), col("template_id", CT::Uuid, true),
         col("organization_id", CT::Uuid, true), col("team_id", CT::Uuid, true),
         col("created_at", CT::Timestamp)},
        {{"template_id", "prompt_templates", "id"},
         {"team_id", "teams", "id"},
         {"organization_id", "organizations", "id"}},
        {"organization_id IN " + kMemberOrgs,
         "organization_id IN " + kAdminOrgs +
             " AND template_id IN (SELECT p.id FROM prompt_templates p WHERE p.organization_id = "
             "prompt_template_team_access.organization_id) AND team_id IN (SELECT t.id FROM teams "
             "t "
             "WHERE t.organization_id = prompt_template_team_access.organization_id)",
         "", "organization_id IN " + kAdminOrgs}});
}

// Linear search by name; nullptr for any name not registered in the constructor.
const TableDef* Schema::table(const std::string& name) const {
    for (const auto& t : tables_) {
        if (t.name == name)
            return &t;
    }
    return nullptr;
}

// Uses only the Database passed in, not the catalogue, so it can run before a Schema exists.
void Schema::migrate(Database& db) {
    // A parenthesised expression, as SQLite requires for a non-constant column default; it
    // produces UTC text shaped like YYYY-MM-DDTHH:MM:SS.SSS+00:00.
    const char* now = "(strftime('%Y-%m-%dT%H:%M:%f+00:00','now'))";
    std::string N(now);
    // One script with every CREATE guarded by IF NOT EXISTS, so it can run again on an existing
    // file. A table that already exists keeps its old columns, though. Booleans are INTEGER, and
    // JSON and array columns are TEXT; the catalogue's column types are what turn them back into
    // typed values. The view lists every member with a users row even without a profile, and its
    // meeting_count counts all of that user's meetings across organisations.
    db.exec(R"SQL(
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  encrypted_password TEXT,
  provider TEXT NOT NULL DEFAULT 'email',
  email_confirmed_at TEXT,
  raw_user_meta_data TEXT NOT NULL DEFAULT '{}',
  pending_email TEXT,
  email_change_sent_at TEXT,
  email_change_confirm_status INTEGER NOT NULL DEFAULT 0,
  last_sign_in_at TEXT,
  created_at TEXT NOT NULL DEFAULT )SQL" +
            N + R"SQL(,
  updated_at TEXT NOT NULL DEFAULT )SQL" +
            N + R"SQL(
);
CREATE TABLE IF NOT EXISTS sessions (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at TEXT NOT NULL DEFAULT )SQL" +
            N + R"SQL(
);
CREATE TABLE IF NOT EXISTS refresh_tokens (
  token_hash TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  revoked INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT )SQL" +
            N + R"SQL(
);
CREATE TABLE IF NOT EXISTS one_time_tokens (
  token_hash TEXT PRIMARY KEY,
  user_id TEXT,
  kind TEXT NOT NULL,
  relates_to TEXT,
  expires_at INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS oauth_states (
  state TEXT PRIMARY KEY,
  provider TEXT NOT NULL,
  code_challenge TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS oauth_codes (
  code_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  code_challenge TEXT,
  source TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS organizations (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  invite_code TEXT,
  brand_name TEXT, brand_color TEXT, brand_font TEXT, brand_logo_url TEXT,
  created_at TEXT NOT NULL DEFAULT )SQL" +
            N + R"SQL(,
  updated_at TEXT NOT NULL DEFAULT )SQL" +
            N + R"SQL(
);
CREATE TABLE IF NOT EXISTS profiles (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL UNIQUE REFERENCES users(id) ON DELETE CASCADE,
  email TEXT,
  full_name TEXT,
  avatar_url TEXT,
  organization_id TEXT REFERENCES organizations(id) ON DELETE SET NULL,
  last_active_at TEXT,
  created_at TEXT NOT NULL DEFAULT )SQL" +
            N + R"SQL(,
  updated_at TEXT NOT NULL DEFAULT )SQL" +
            N + R"SQL(
);
CREATE TABLE IF NOT EXISTS teams (
  id TEXT PRIMARY KEY,
  organization_id TEXT NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
  name TEXT NOT NULL CHECK (length(trim(name)) > 0),
  brand_color TEXT, brand_logo_url TEXT,
  created_at TEXT NOT NULL DEFAULT )SQL" +
            N + R"SQL(
);
CREATE TABLE IF NOT EXISTS organization_members (
  id TEXT PRIMARY KEY,
  organization_id TEXT NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  role TEXT NOT NULL DEFAULT 'member' CHECK (role IN ('owner','admin','member')),
  team_id TEXT REFERENCES teams(id) ON DELETE SET NULL,
  can_record INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL DEFAULT )SQL" +
            N + R"SQL(,
  UNIQUE (organization_id, user_id)
);
CREATE TABLE IF NOT EXISTS organization_invites (
  id TEXT PRIMARY KEY,
  organization_id TEXT NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
  email TEXT NOT NULL,
  name TEXT,
  status TEXT NOT NULL DEFAULT 'pending',
  can_record INTEGER NOT NULL DEFAULT 1,
  invited_by TEXT,
  created_at TEXT NOT NULL DEFAULT )SQL" +
            N + R"SQL(,
  accepted_at TEXT
);
CREATE TABLE IF NOT EXISTS organization_sso_domains (
  id TEXT PRIMARY KEY,
  organization_id TEXT NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
  domain TEXT NOT NULL COLLATE NOCASE,
  verified INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT )SQL" +
            N + R"SQL(
);
CREATE TABLE IF NOT EXISTS prompt_templates (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  description TEXT,
  scope TEXT NOT NULL DEFAULT 'organization' CHECK (scope IN ('system','organization','team')),
  language TEXT NOT NULL DEFAULT 'nl',
  icon TEXT,
  sort_order INTEGER NOT NULL DEFAULT 0,
  is_default INTEGER NOT NULL DEFAULT 0,
  is_active INTEGER NOT NULL DEFAULT 1,
  organization_id TEXT REFERENCES organizations(id) ON DELETE CASCADE,
  team_id TEXT REFERENCES teams(id) ON DELETE SET NULL,
  generation_status TEXT,
  generation_error TEXT,
  generation_completed_at TEXT,
  system_prompt TEXT NOT NULL DEFAULT '',
  builder_config TEXT,
  builder_version INTEGER,
  created_by TEXT,
  created_at TEXT NOT NULL DEFAULT )SQL" +
            N + R"SQL(,
  updated_at TEXT NOT NULL DEFAULT )SQL" +
            N + R"SQL(
);
CREATE TABLE IF NOT EXISTS prompt_template_team_access (
  id TEXT PRIMARY KEY,
  template_id TEXT NOT NULL REFERENCES prompt_templates(id) ON DELETE CASCADE,
  organization_id TEXT NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
  team_id TEXT NOT NULL REFERENCES teams(id) ON DELETE CASCADE,
  created_at TEXT NOT NULL DEFAULT )SQL" +
            N + R"SQL(
);
CREATE TABLE IF NOT EXISTS recordings (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  secret_hash TEXT NOT NULL,
  meeting_id TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'open',
  created_at_ms INTEGER NOT NULL,
  finalized_at TEXT
);
CREATE TABLE IF NOT EXISTS meetings (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  organization_id TEXT REFERENCES organizations(id) ON DELETE SET NULL,
  recording_id TEXT UNIQUE,
  meeting_name TEXT,
  source TEXT,
  language TEXT,
  output_language TEXT,
  status TEXT NOT NULL DEFAULT 'recording',
  recipients TEXT,
  participants TEXT,
  speaker_count INTEGER,
  speaker_count_mode TEXT,
  include_transcription INTEGER,
  attachment_word INTEGER,
  prompt_template_id TEXT,
  early_mapping_status TEXT,
  chunk_count INTEGER,
  duration_seconds REAL,
  audio_path TEXT,
  is_paused INTEGER NOT NULL DEFAULT 0,
  total_paused_ms INTEGER NOT NULL DEFAULT 0,
  submitted_at TEXT, transcribing_at TEXT, generating_at TEXT, delivered_at TEXT,
  failed_reason TEXT,
  created_at TEXT NOT NULL DEFAULT )SQL" +
            N + R"SQL(,
  updated_at TEXT NOT NULL DEFAULT )SQL" +
            N + R"SQL(
);
CREATE TABLE IF NOT EXISTS user_contacts (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  name TEXT,
  email TEXT NOT NULL,
  use_count INTEGER NOT NULL DEFAULT 0,
  is_favorite INTEGER NOT NULL DEFAULT 0,
  last_used_at TEXT,
  created_at TEXT NOT NULL DEFAULT )SQL" +
            N + R"SQL(
);
CREATE TABLE IF NOT EXISTS storage_objects (
  bucket TEXT NOT NULL,
  path TEXT NOT NULL,
  id TEXT NOT NULL,
  owner TEXT,
  content_type TEXT,
  size INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT )SQL" +
            N + R"SQL(,
  updated_at TEXT NOT NULL DEFAULT )SQL" +
            N + R"SQL(,
  PRIMARY KEY (bucket, path)
);
CREATE TABLE IF NOT EXISTS pipeline_jobs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL,
  subject TEXT NOT NULL,
  due_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS meetings_user ON meetings(user_id);
CREATE INDEX IF NOT EXISTS members_user ON organization_members(user_id);
CREATE INDEX IF NOT EXISTS contacts_user ON user_contacts(user_id);
CREATE INDEX IF NOT EXISTS recordings_user ON recordings(user_id);
CREATE VIEW IF NOT EXISTS organization_member_stats AS
  SELECT m.organization_id, m.user_id, p.full_name, COALESCE(p.email, u.email) AS email, m.role,
         m.team_id,
         (SELECT count(*) FROM meetings mt WHERE mt.user_id = m.user_id) AS meeting_count,
         p.last_active_at
  FROM organization_members m
  JOIN users u ON u.id = m.user_id
  LEFT JOIN profiles p ON p.user_id = m.user_id;
)SQL");
}

}  // namespace kavelo::backend
