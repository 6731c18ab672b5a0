%% Shared term tables kept in native memory: records addressed by tag path
%% (in a tree whose nodes are shared by common path prefixes) or by key,
%% stored compactly and rebuilt on every read. The functions are implemented
%% by the jrx native library, loaded from beside this module's object file.
-module(jrx).

-export([all/0, new_internal/2, insert/2, lookup/2, lookup_element/3, member/2, next/2,
         first/1, last/1, delete/2, delete/1, delete/0, delete_all_objects/1, rename/2,
         gc/1, tab2list_internal/1, tagpath2htagpath/2, print/1, info/0, info/1, info/2]).

-on_load(init/0).

init() ->
    Dir = case code:which(?MODULE) of
              Path when is_list(Path) -> filename:dirname(Path);
              _ -> "."
          end,
    erlang:load_nif(filename:join(Dir, "jrx"), 0).

all() -> erlang:nif_error(not_loaded).
new_internal(_Name, _Options) -> erlang:nif_error(not_loaded).
insert(_Table, _Records) -> erlang:nif_error(not_loaded).
lookup(_Table, _Key) -> erlang:nif_error(not_loaded).
lookup_element(_Table, _Key, _Pos) -> erlang:nif_error(not_loaded).
member(_Table, _Key) -> erlang:nif_error(not_loaded).
next(_Table, _Key) -> erlang:nif_error(not_loaded).
first(_Table) -> erlang:nif_error(not_loaded).
last(_Table) -> erlang:nif_error(not_loaded).
delete(_Table, _Key) -> erlang:nif_error(not_loaded).
delete(_Table) -> erlang:nif_error(not_loaded).
delete() -> erlang:nif_error(not_loaded).
delete_all_objects(_Table) -> erlang:nif_error(not_loaded).
rename(_Old, _New) -> erlang:nif_error(not_loaded).
gc(_Table) -> erlang:nif_error(not_loaded).
tab2list_internal(_Table) -> erlang:nif_error(not_loaded).
tagpath2htagpath(_Table, _TagPath) -> erlang:nif_error(not_loaded).
print(_Table) -> erlang:nif_error(not_loaded).
info() -> erlang:nif_error(not_loaded).
info(_Table) -> erlang:nif_error(not_loaded).
info(_Table, _Item) -> erlang:nif_error(not_loaded).
