# The floor: plain wish drawing the same rows as Oblenta's list, in the same columns and colours.
#   wish floor.tcl ROWS show            fills the list once and stays
#   wish floor.tcl ROWS refill COUNT    prints the microseconds of one refill + redraw, then exits
# ROWS holds one Tcl list per line: id, the six cell values (a list), the status tag
# (list_bench --write-rows makes it).
# Under tclsh it loads Tk itself (tclsh floor.tcl ...: no console, as the program builds none).
set own_loop [expr {![info exists tk_version]}]
if {$own_loop} { package require Tk }
lassign $argv rows_file mode count
set f [open $rows_file r]
fconfigure $f -encoding utf-8
set rows [split [string trimright [read $f] "\n"] "\n"]
close $f

wm title . Floor
wm geometry . 1020x660
ttk::frame .f
ttk::treeview .f.t -columns {nombre dni organizacion tipo estado caduca} -show headings \
    -selectmode browse
foreach {c h w m} {nombre Nombre 190 120 dni DNI 105 80 organizacion Organizacion 260 100
                   tipo Tipo 105 70 estado Estado 85 60 caduca Caduca 90 65} {
  .f.t heading $c -text $h
  .f.t column $c -width $w -minwidth $m
}
ttk::scrollbar .f.s -orient vertical -command {.f.t yview}
.f.t configure -yscrollcommand {.f.s set}
.f.t tag configure valido -foreground #16a34a
.f.t tag configure expirado -foreground #dc2626
.f.t tag configure por_expirar -foreground #d97706
pack .f.s -side right -fill y
pack .f.t -side left -fill both -expand 1
pack .f -fill both -expand 1 -padx 10

proc fill {} {
  global rows
  .f.t delete [.f.t children {}]
  foreach r $rows {
    lassign $r id values tag
    .f.t insert {} end -id $id -values $values -tags [list $tag]
  }
}

fill
if {$mode eq "refill"} {
  update
  puts [lindex [time {fill; update idletasks} $count] 0]
  exit
}
if {$own_loop} { vwait forever }
