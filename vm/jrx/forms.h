// Stored forms of records and the rebuilding of full records from them.
//
// A cs record is stored trimmed ({cs_trim, Mask1, F..., Mask2, G...}: one
// bit per field equal to the default record), shallow ({cs_shallow, Words,
// R'} without key, htag and common fields) or as itself; every other record
// is stored with its key replaced by []. Reading rebuilds the record with
// the key the caller asked for, the node's htag and the table's common
// fields.
#pragma once

#include <erl_nif.h>

#include "table.h"
#include "term.h"

namespace jrx {

enum class Kind { kCs, kDoc, kListKey, kOther };

// Where a stored form was found; only cs slots hold trimmed and shallow
// forms and untrimmed cs records.
enum class Origin { kCsSlot, kDocSlot, kOtherStore };

// The kind of a record of `arity` (at least 2) elements. For kDoc, *path
// receives the Path of the {doc, Path} key; for kCs and kListKey the key.
Kind classify(ErlNifEnv *env, const Table &t, int arity, const Term *elems, Term *path);

// Stored form of a cs record `rec`, built in env (compressed when the table
// is and the form is trimmed).
Term make_cs_form(ErlNifEnv *env, const Table &t, Term rec, int arity, const Term *elems);

// The record with its key replaced by [], built in env; compressed when the
// table is.
Term make_stripped_form(ErlNifEnv *env, const Table &t, int arity, const Term *elems);

// The full record for `stored` rebuilt in env, with key `key` and htag
// `htag` (both terms of env, or immediates).
Term rebuild_record(ErlNifEnv *env, const Table &t, Term stored, Origin origin, Term key,
                    Term htag);

}  // namespace jrx
