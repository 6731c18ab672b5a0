# Fails when the shared library exports a function or object that is not part
# of the API (quorz_*, maapi_*, ret_err, find_val_schema, the documented
# variables).
execute_process(COMMAND nm -D --defined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rv)
if(NOT rv EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(bad "")
foreach(line ${lines})
  if(line MATCHES "^[0-9a-f]+ [TDBR] (.+)$")
    set(sym ${CMAKE_MATCH_1})
    if(NOT sym MATCHES "^(quorz_|maapi_|ret_err$|find_val_schema$|hash2str_tab$|str2hash_tab$|_init$|_fini$)")
      list(APPEND bad ${sym})
    endif()
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "unexpected exports: ${bad}")
endif()

# The notification, SNMP, service, event and HA functions are all exported.
set(required
    quorz_notification_send quorz_notification_send_path quorz_notification_replay_complete
    quorz_notification_replay_failed quorz_notification_reply_log_times
    quorz_notification_flush quorz_notification_set_fd quorz_notification_set_snmp_src_addr
    quorz_notification_set_snmp_notify_name quorz_notification_send_snmp
    quorz_notification_send_snmp_inform quorz_notification_set_error
    quorz_notification_set_error_code quorz_notification_set_error_info
    quorz_service_reply_proplist quorz_events_connect quorz_events_connect2
    quorz_read_event_notification quorz_free_event_notification quorz_event_done
    quorz_event_synced quorz_ha_connect quorz_ha_node_request quorz_ha_plain_request
    quorz_ha_peer_request quorz_ha_get_status quorz_ha_synced)
set(missing "")
foreach(sym ${required})
  if(NOT out MATCHES " T ${sym}\n")
    list(APPEND missing ${sym})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "missing exports: ${missing}")
endif()
message(STATUS "exports ok")
