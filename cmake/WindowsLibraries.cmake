# The Windows builds of the libraries, as scripts/win32-deps makes them: static ICU, curl and
# libpsl, which bring none of their own link dependencies.
if(ICU_UC_LIBRARY MATCHES "\\.a$" AND NOT ICU_UC_LIBRARY MATCHES "\\.dll\\.a$")
  # Static ICU: common needs the data library after it, and the headers must not ask for DLL
  # imports.
  find_package(ICU REQUIRED COMPONENTS uc i18n data)
  set_property(TARGET ICU::uc APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS U_STATIC_IMPLEMENTATION)
  set_property(TARGET ICU::uc APPEND PROPERTY INTERFACE_LINK_LIBRARIES ICU::data)
  set_property(TARGET ICU::i18n APPEND PROPERTY INTERFACE_LINK_LIBRARIES ICU::uc)
endif()
if(TARGET CURL::libcurl)
  get_target_property(curl_type CURL::libcurl TYPE)
  if(curl_type STREQUAL "STATIC_LIBRARY")
    # Schannel, SSPI and Winsock; CURL_STATICLIB keeps the headers from asking for DLL imports.
    set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
    set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_LINK_LIBRARIES
                 ws2_32 crypt32 secur32 bcrypt advapi32 normaliz wldap32)
  endif()
endif()
