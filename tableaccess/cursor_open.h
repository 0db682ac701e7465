// The retry rules of an engine access to a table.
//
//   2902 (a password is needed): the session's password prompt is shown; when the user confirms,
//        the access is tried again with the session's passwords (and the prompt comes back while
//        they still do not fit); when the user cancels, or no prompt is set, the 2902 failure is
//        passed on.
//   2A0B (the table can only be read), on a cursor open: the open is repeated read-only, once.
//   any other failure is passed on.
#pragma once

#include <utility>

#include "base/errors.h"
#include "engine/engine.h"
#include "engine/engine_errors.h"
#include "tableaccess/ttable.h"

namespace corvell {

template <typename Attempt>
auto WithPasswordPrompt(TSession& session, Attempt&& attempt) -> decltype(attempt()) {
  for (;;) {
    try {
      return attempt();
    } catch (const EDBEngineError& e) {
      if (e.ErrorCode() != engine::kErrInsufficientRights || !session.PromptForPassword()) throw;
    }
  }
}

// `open(mode)` opens a cursor in that mode; `*mode` starts as the wanted mode and ends as the
// mode that opened.
template <typename Open>
auto OpenWithRetries(TSession& session, engine::OpenMode* mode, Open&& open)
    -> decltype(open(*mode)) {
  return WithPasswordPrompt(session, [&]() -> decltype(open(*mode)) {
    for (;;) {
      try {
        return open(*mode);
      } catch (const EDBEngineError& e) {
        if (e.ErrorCode() != engine::kErrTableReadOnly || *mode == engine::OpenMode::kReadOnly) {
          throw;
        }
        *mode = engine::OpenMode::kReadOnly;
      }
    }
  });
}

}  // namespace corvell
