# zovafy_built_in_keys(<target> <folder>): embeds the public keys and the
# default identity of a keys folder into <target>. Checks the texts at
# configure time and warns when the folder is the test set.
include(${CMAKE_CURRENT_LIST_DIR}/Embed.cmake)

function(zovafy_built_in_keys target folder)
  set(files provider_verify_1.pub provider_verify_2.pub provider_verify_3.pub provider_verify_4.pub
            clearing_6.pub clearing_7.pub default_identity.zif)
  set(symbols kBuiltInProviderKey1 kBuiltInProviderKey2 kBuiltInProviderKey3 kBuiltInProviderKey4
              kBuiltInClearingKey6 kBuiltInClearingKey7 kBuiltInDefaultIdentity)
  foreach(file symbol IN ZIP_LISTS files symbols)
    set(path ${folder}/${file})
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "ZOVAFY_KEYS_DIR=${folder} has no ${file}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
    file(READ ${path} text)
    string(STRIP "${text}" text)
    if(file MATCHES "^provider_verify_" AND NOT text MATCHES "^[0-9A-F]+$")
      message(FATAL_ERROR "${path}: not an upper-case hex key text")
    elseif(file MATCHES "^clearing_" AND NOT text MATCHES "^[a-z2-7][a-z2-7][a-z2-7][a-z2-7]+$")
      message(FATAL_ERROR "${path}: not a Curve25519 public key text")
    elseif(file MATCHES "^clearing_")
      string(LENGTH "${text}" n)
      if(NOT n EQUAL 52)
        message(FATAL_ERROR "${path}: a Curve25519 public key text has 52 characters, not ${n}")
      endif()
    elseif(file STREQUAL "default_identity.zif" AND NOT text MATCHES "(^|\n)UserID=")
      message(FATAL_ERROR "${path}: not a plain identity text")
    endif()
    set(out ${CMAKE_CURRENT_BINARY_DIR}/built_in_keys/${symbol}.cc)
    embed_file(${path} ${out} ${symbol})
    target_sources(${target} PRIVATE ${out})
  endforeach()
  if(EXISTS ${folder}/TEST-KEYS-NOT-FOR-RELEASE)
    message(WARNING "ZOVAFY_KEYS_DIR=${folder} is the TEST key set: its private halves are public. "
                    "Build a release with the operator's keys folder.")
  endif()
endfunction()

# zovafy_built_in_update_key(<target> <folder>): embeds update_feed.pub of a
# keys folder into <target> as kBuiltInUpdateFeedKey, the key the client
# checks its update feed's signature with.
function(zovafy_built_in_update_key target folder)
  set(path ${folder}/update_feed.pub)
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "ZOVAFY_KEYS_DIR=${folder} has no update_feed.pub")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
  file(READ ${path} text)
  string(STRIP "${text}" text)
  if(NOT text MATCHES "^[0-9A-F]+$")
    message(FATAL_ERROR "${path}: not an upper-case hex key text")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/built_in_keys/kBuiltInUpdateFeedKey.cc)
  embed_file(${path} ${out} kBuiltInUpdateFeedKey)
  target_sources(${target} PRIVATE ${out})
endfunction()
