# Outside addresses the panel talks to. They are build settings so a fork or a mirror
# can point the router somewhere else without touching the sources:
#   cmake -DZV_QUARNET_RAW_BASE=https://mirror.example/quarnet/main ...
# The router box maps the default host names to its outside world (tools/routerbox/outside.py).
set(ZV_QUARNET_RAW_BASE "https://raw.githubusercontent.com/quarnet/quarnet/main"
    CACHE STRING "Raw-file base address of the Quarnet project's main branch")
set(ZV_GEOIP_URL "${ZV_QUARNET_RAW_BASE}/geodat/geoip_QN.dat"
    CACHE STRING "Download address of geoip_QN.dat")
set(ZV_GEOSITE_URL "${ZV_QUARNET_RAW_BASE}/geodat/geosite_QN.dat"
    CACHE STRING "Download address of geosite_QN.dat")
set(ZV_QUARNET_DB_URL "${ZV_QUARNET_RAW_BASE}/db/database.json.gz"
    CACHE STRING "Address of the Quarnet rules database (gzip JSON)")
set(ZV_XRAY_PROBE_URL "https://www.google.com/generate_204"
    CACHE STRING "HTTPS endpoint answering 204 that Xray's observatory probes")
set(ZV_LATENCY_TEST_URLS
    "http://www.gstatic.com/generate_204;http://connectivitycheck.gstatic.com/generate_204;http://clients3.google.com/generate_204;http://www.msftconnecttest.com/connecttest.txt"
    CACHE STRING "Plain-HTTP connectivity checks tried in order by the latency check (list)")

# One generated header carries them into the code.
set(ZV_LATENCY_TEST_URLS_C "")
foreach(url IN LISTS ZV_LATENCY_TEST_URLS)
  string(APPEND ZV_LATENCY_TEST_URLS_C "\"${url}\", ")
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.h.in ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
