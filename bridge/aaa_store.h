// The bridge's AAA store: the process-wide tables, the AAA file they come
// from and its companions, and the operations the bridge's transaction and
// checkpoint callbacks call.
//
// Conventions:
// - The store is single-threaded: every function here runs on the bridge's
//   one thread.
// - Files: the AAA file (default "/etc/quorz/aaa.conf") and, formed from its
//   name, the prep file "<file>.prep" (a transaction's prepared copy), the
//   checkpoint file "<file>.ckp" and the startup copy "<file>.startup". The
//   AAA file is only ever replaced by renaming the prep file over it.
// - Store operations return QUORZ_OK / QUORZ_ERR (or QUORZ_ALREADY_LOCKED)
//   and write "Return err\n" to standard error when they fail. A refused or
//   failed save or commit also leaves a text in aaa_error_text() that the
//   bridge can pass on as the transaction's error text.
// - Parse errors of aaa_load go to syslog (LOG_ERR) and to the log stream.
#ifndef QUORZ_BRIDGE_AAA_STORE_H
#define QUORZ_BRIDGE_AAA_STORE_H

#include <quorz/core.h>
#include <quorz/dp.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "aaa_format.h"
#include "aaa_tables.h"

namespace quorz::aaa {

// The tables the bridge serves, held for the life of the process.
Tables &aaa_tables();

// Names the AAA file and forms its companion paths from it. A path that is a
// symlink is resolved here, once: the AAA file is then the link's target and
// the prep file lies beside it, so that commits replace the target and keep
// the link; the checkpoint file and startup copy keep the given name. Any
// lock held on the previous file stays held until aaa_unlock.
void aaa_set_file(std::string_view path);
const std::string &aaa_file_path();
const std::string &aaa_prep_path();
const std::string &aaa_ckp_path();
const std::string &aaa_startup_path();

// The stream that parse errors are written to besides syslog (standard
// error until set); the caller keeps it open.
void aaa_set_log_stream(std::FILE *log);

// Installs the check of ops texts used when loading and saving (an empty
// check accepts every ops text).
void aaa_set_ops_check(OpsCheck check);

// The text of the last failed save, commit or add, or "" (cleared by each
// save and commit).
const char *aaa_error_text();

// Append a record with every field 0 or unset to the process-wide table.
// A full table refuses: nullptr, the table unchanged, aaa_error_text() says
// which table is full.
User *aaa_add_user();
Group *aaa_add_group();
CmdRule *aaa_add_cmdrule();
DataRule *aaa_add_datarule();

// Reads the file into the tables: 1 loaded; -1 parse error (all four tables
// empty, "Unexpected chars at line N in PATH" logged, or in place of
// "Unexpected chars" what is wrong: "NUL byte", "Too many users (at most
// 1024)", "Duplicate user \"alice\""); -2 the file cannot be opened (tables
// unchanged).
int aaa_load(const char *path);

// Writes the tables in their written form to the stream; always 1.
int aaa_write(std::FILE *stream);

// Writes the tables to a new file at path, flushed to disk: whatever was at
// path before (an older copy, a symlink) is removed first, and the new file
// is created exclusively, readable and writable by its owner only. 1. -1
// when the tables hold a record the written form cannot carry (nothing is
// written, not even the file created), or the file cannot be created,
// written, flushed or closed; aaa_error_text() then says why.
int aaa_save(const char *path);

// Opens the AAA file and takes an exclusive lockf lock on it without waiting:
// QUORZ_OK; QUORZ_ERR when the file cannot be opened; QUORZ_ALREADY_LOCKED
// when another process holds the lock or this process already holds it.
int aaa_lock();

// Releases the lock and closes the file if held; QUORZ_OK.
int aaa_unlock();

// Saves the tables to the prep file; QUORZ_OK or QUORZ_ERR.
int aaa_prepare();

// Gives the prep file the AAA file's owner and mode, renames it over the AAA
// file and syncs the folder, so that the new file survives a crash; QUORZ_OK
// or QUORZ_ERR. While this process holds the lock, the prep file is locked
// before the rename and the lock moves with it: it never lapses.
int aaa_commit();

// Reloads the tables from the AAA file (a file that fails to parse leaves
// them empty) and deletes the prep file; QUORZ_OK. While this process holds
// the lock the file is read through the locked descriptor, so the lock stays.
int aaa_discard();

// Saves the tables to the checkpoint file; QUORZ_OK or QUORZ_ERR.
int aaa_checkpoint_add();
// Deletes the checkpoint file; QUORZ_OK.
int aaa_checkpoint_del();
// Loads the tables from the checkpoint file; QUORZ_OK when it loaded.
int aaa_checkpoint_activate();

// Saves the tables to the startup copy; QUORZ_OK or QUORZ_ERR.
int aaa_startup_copy();
// QUORZ_OK when the startup copy is newer than the AAA file (or the AAA file
// is missing); QUORZ_ERR when the copy is missing or not newer.
int aaa_startup_unchanged();

}  // namespace quorz::aaa

#endif
