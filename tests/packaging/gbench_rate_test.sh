#!/usr/bin/env bash
# bench/run_all.sh's reading of Google Benchmark's CSV (bench/gbench_rate.awk):
# the median row with several repetitions, the one plain row with a single
# repetition (no aggregates are written then), "nan" when the benchmark is
# missing, never a neighbour's figure.
#   gbench_rate_test.sh GBENCH_RATE.awk
set -u
awk_file="$1"
header='name,iterations,real_time,cpu_time,time_unit,bytes_per_second,items_per_second,label,error_occurred,error_message'
five="$header
\"BM_LoadFirmwareText_mean\",5,9.9,9.8,ms,1.01e+09,,,,
\"BM_LoadFirmwareText_median\",5,9.7,9.6,ms,1.0345e+09,,,,
\"BM_LoadFirmwareText_stddev\",5,0.2,0.2,ms,2.1e+07,,,,
\"BM_LoadFirmwareFile_mean\",5,10.5,10.4,ms,9.5e+08,,,,
\"BM_LoadFirmwareFile_median\",5,10.4,10.3,ms,9.6e+08,,,,"
one="$header
\"BM_LoadFirmwareText\",71,9.7,9.6,ms,8.7234e+08,,,,
\"BM_LoadFirmwareFile\",66,10.4,10.3,ms,8.0711e+08,,,,"
failed=0
# csv name expected
while IFS='|' read -r csv name expected; do
  got="$(awk -F, -v name="$name" -f "$awk_file" <<<"${!csv}")"
  if [ "$got" != "$expected" ]; then
    echo "FAIL: $name in the $csv-run output: got '$got', expected '$expected'"
    failed=1
  fi
done <<'CASES'
five|BM_LoadFirmwareText|1034.5
five|BM_LoadFirmwareFile|960.0
one|BM_LoadFirmwareText|872.3
one|BM_LoadFirmwareFile|807.1
one|BM_LoadFirmware|nan
five|BM_DecodeHexChar|nan
CASES
[ "$failed" = 0 ] && echo "gbench_rate_test.sh: all cases read"
exit "$failed"
