# Prints in MB/s the bytes per second of the benchmark `name` from Google
# Benchmark's CSV output: its median row, or, with a single repetition (when
# no aggregate rows are written), its one plain row; "nan" when it has
# neither.
#   awk -F, -v name=BM_LoadFirmwareText -f bench/gbench_rate.awk OUT.csv
$1 == "name" { for (i = 1; i <= NF; i++) if ($i == "bytes_per_second") col = i; next }
col && $1 == "\"" name "_median\"" { median = $col }
col && $1 == "\"" name "\"" { plain = $col }
END {
  v = (median != "") ? median : plain
  if (v == "") print "nan"; else printf "%.1f\n", v / 1e6
}
