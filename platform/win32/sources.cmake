# The Windows services; platform/CMakeLists.txt builds them into oblenta_platform.
# atomic_file_win32.cpp is built on its own into oblenta_platform_atomic.
set(OBLENTA_WIN32_SOURCES
  win32/command_line.cpp
  win32/registry_win32.cpp
  win32/process_win32.cpp
  win32/exit_win32.cpp
  win32/fatal_win32.cpp
  win32/environment_win32.cpp
  win32/credentials_win32.cpp
  win32/signature_verdict.cpp
  win32/signature_win32.cpp
  win32/policy_grant_win32.cpp
  win32/policy_access_win32.cpp
  win32/native_win32.cpp
  win32/cert_store_win32.cpp
  win32/server_trust_win32.cpp
  win32/console_win32.cpp
  win32/pkcs12_outline.cpp
  win32/cert_import_win32.cpp
  win32/single_instance_win32.cpp)
set(OBLENTA_WIN32_LIBS advapi32 user32 crypt32 ncrypt wintrust secur32 shell32 ole32 uuid oblenta_platform_atomic)
