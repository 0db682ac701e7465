#include <algorithm>

#include "base/paths.h"
#include "engine/engine.h"
#include "tableaccess/ttable.h"

namespace corvell {
namespace {

// Longest password the engine takes.
constexpr size_t kMaxPasswordLength = 255;

}  // namespace

TDatabase::TDatabase(std::string name, bool keep_connection)
    : name_(std::move(name)), keep_connection_(keep_connection) {}

TDatabase::~TDatabase() = default;

void TDatabase::Open() {
  if (engine_) return;
  // The database name is the directory; an empty name is the current directory.
  engine_ = std::make_unique<engine::Database>(name_.empty() ? std::string(".") : name_);
}

engine::Database& TDatabase::Engine() {
  Open();
  return *engine_;
}

TSession::TSession() = default;

TSession& TSession::Default() {
  static TSession session;
  return session;
}

TDatabase* TSession::FindDatabase(std::string_view name) const {
  for (const auto& database : databases_) {
    if (SameDirectoryName(database->DatabaseName(), name)) return database.get();
  }
  return nullptr;
}

TDatabase& TSession::OpenDatabase(std::string_view name) {
  TDatabase* database = FindDatabase(name);
  if (database == nullptr) {
    databases_.push_back(std::make_unique<TDatabase>(std::string(name), keep_connections_));
    database = databases_.back().get();
  }
  if (!database->Connected()) {
    if (!engine::EngineStarted()) engine::StartEngine();
    database->Open();
  }
  return *database;
}

void TSession::CloseAll() {
  databases_.clear();
  if (engine::EngineStarted()) engine::StopEngine();
}

void TSession::AddPassword(const std::string& password) {
  std::string cut = password.substr(0, std::min(password.size(), kMaxPasswordLength));
  if (cut.empty() || std::find(passwords_.begin(), passwords_.end(), cut) != passwords_.end()) {
    return;
  }
  passwords_.push_back(std::move(cut));
}

void TSession::RemovePassword(const std::string& password) {
  const std::string cut = password.substr(0, std::min(password.size(), kMaxPasswordLength));
  passwords_.erase(std::remove(passwords_.begin(), passwords_.end(), cut), passwords_.end());
}

void TSession::RemoveAllPasswords() { passwords_.clear(); }

bool TSession::PromptForPassword() { return prompt_ ? prompt_(*this) : false; }

}  // namespace corvell
