# The main window's list refresh and start-up; run under an X server (xvfb-run -a).
if(TARGET oblenta_ui)
  oblenta_bench(ui_bench ui_bench.cpp oblenta_ui)
endif()
