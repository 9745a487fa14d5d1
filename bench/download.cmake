# Downloading a large installer from a local HTTPS server: throughput and peak memory growth.
# The test servers live in tests/support; a build without tests still gets them for this.
if(TARGET oblenta_updater AND TARGET oblenta_devtools)
  if(NOT TARGET oblenta_test_support)
    add_subdirectory(${PROJECT_SOURCE_DIR}/tests/support ${CMAKE_CURRENT_BINARY_DIR}/support)
  endif()
  if(TARGET oblenta_test_support)
    oblenta_bench(download_bench ${CMAKE_CURRENT_SOURCE_DIR}/download_bench.cpp
                  oblenta_updater oblenta_test_support)
  endif()
endif()
