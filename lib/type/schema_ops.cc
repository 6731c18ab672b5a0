// The schema conversions and validators by the numbers under which the shared
// schema file stores them.
#include "type/type_internal.h"

// A function's position is its stored number, so reordering or inserting entries would make
// existing schema files select other functions. New ones can only go at the end, with the array
// size raised to match.
const quorz_text_to_value_fn quorz_schema_text_to_value_fns[7] = {
    quorz_bits_text_to_value,        quorz_decimal64_text_to_value, quorz_enum_text_to_value,
    quorz_list_text_to_value,        quorz_union_text_to_value,     quorz_idref_text_to_value,
    quorz_display_hint_text_to_value};

// Runs in the same order as the parsing table, so one number names both directions of a type: 2 is
// the enumeration in each.
const quorz_value_to_text_fn quorz_schema_value_to_text_fns[7] = {
    quorz_bits_value_to_text,        quorz_decimal64_value_to_text, quorz_enum_value_to_text,
    quorz_list_value_to_text,        quorz_union_value_to_text,     quorz_idref_value_to_text,
    quorz_display_hint_value_to_text};

// Numbered separately: the two tables above have idref at 5, while here 5 is the list restriction
// and idref is 8.
const quorz_validate_fn quorz_schema_validate_fns[10] = {quorz_bits_validate,
                                                         quorz_decimal64_validate,
                                                         quorz_enum_validate,
                                                         quorz_list_validate,
                                                         quorz_union_validate,
                                                         quorz_type_validate_list_restriction,
                                                         quorz_type_validate_number_restriction,
                                                         quorz_type_validate_string_restriction,
                                                         quorz_idref_validate,
                                                         quorz_type_validate_display_hint};
