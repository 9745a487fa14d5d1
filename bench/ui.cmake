# The main window's list refresh and start-up; run under an X server (xvfb-run -a).
if(TARGET oblenta_ui)
  oblenta_bench(ui_bench ui_bench.cpp oblenta_ui)
endif()
# The list's work per record over a store file, and the rows for the plain-wish floor.
if(TARGET oblenta_ui)
  oblenta_bench(list_bench list_bench.cpp oblenta_ui)
endif()
