# Turns the generator's result lines (one per run, "round=N result k=v ...")
# into the comparison table: per scenario and server the medians of the runs
# that completed (status=ok), then Solvane's ratios to the best peer against
# the performance goals. Plain POSIX awk (mawk has no asort).
#
# Variables: servers, scenarios, cores (space-separated, in table order;
# cores "-" for unpinned runs), rounds.

function median(list,    n, v, i, j, t) {
  n = split(list, v, " ")
  if (n == 0) return ""
  for (i = 2; i <= n; i++) {
    t = v[i] + 0
    for (j = i - 1; j >= 1 && v[j] + 0 > t; j--) v[j + 1] = v[j]
    v[j + 1] = t
  }
  if (n % 2) return v[(n + 1) / 2] + 0
  return (v[n / 2] + v[n / 2 + 1]) / 2
}

function count(x) { return x == "" ? "-" : x }

function rate(x) {
  if (x == "") return "-"
  if (x >= 1e6) return sprintf("%.2f M", x / 1e6)
  if (x >= 1e3) return sprintf("%.0f K", x / 1e3)
  return sprintf("%.0f", x)
}

function num(x, digits) { return x == "" ? "-" : sprintf("%." digits "f", x) }

function paced(sc) { return sc ~ /-paced/ }
function registers(sc) { return sc == "register" || sc == "tls" }

{
  delete f
  sc = ""; sv = ""
  for (i = 1; i <= NF; i++) {
    if ($i ~ /^notes=/) break
    eq = index($i, "=")
    if (eq == 0) continue
    f[substr($i, 1, eq - 1)] = substr($i, eq + 1)
  }
  sc = f["scenario"]; sv = f["server"]
  co = ("cores" in f) ? f["cores"] : "-"
  key = co SUBSEP sc SUBSEP sv
  runs[key]++
  if (f["status"] != "ok") {
    bad[key] = bad[key] (bad[key] == "" ? "" : ",") f["status"]
    next
  }
  ok[key]++
  split("deliveries_per_s p50_ms p99_ms arrival_p99_ms reg_s rss_per_client_kib cpu_s gen_cpu_s cpu_us_per_client cpu_us_per_delivery", metrics, " ")
  for (m in metrics) {
    name = metrics[m]
    if (name in f) vals[key, name] = vals[key, name] " " f[name]
  }
}

function med(sc, sv, name) { return median(vals[co, sc, sv, name]) }

# Server CPU per unit of work: per client registered, or per line delivered.
function cpuPer(sc, sv) {
  return registers(sc) ? num(med(sc, sv, "cpu_us_per_client"), 1) : num(med(sc, sv, "cpu_us_per_delivery"), 2)
}

# The best peer's value of a measure: largest for "high", smallest else.
function best(sc, name, high,    n, s, i, v, b) {
  bestName = ""; b = ""
  n = split(servers, s, " ")
  for (i = 1; i <= n; i++) {
    if (s[i] ~ /^solvane/) continue  # an earlier Solvane build is no peer
    v = med(sc, s[i], name)
    if (v == "") continue
    if (b == "" || (high ? v > b : v < b)) { b = v; bestName = s[i] }
  }
  return b
}

function goal(sc, label, name, high, target, digits,    sv, b, ratio, met, shown) {
  sv = med(sc, "solvane", name)
  b = best(sc, name, high)
  if (sv == "" || b == "") {
    printf "| %s | %s | %s | %s | %s | - | %s | not measured |\n", co, sc, label,
      (sv == "" ? "-" : (name == "deliveries_per_s" ? rate(sv) : num(sv, digits))),
      (b == "" ? "-" : (name == "deliveries_per_s" ? rate(b) : num(b, digits)) " (" bestName ")"), target
    return
  }
  ratio = (b == 0) ? 0 : sv / b
  if (target ~ /^>=/) met = ratio >= substr(target, 3) + 0
  else if (target ~ /^<=/) met = ratio <= substr(target, 3) + 0
  else if (target ~ /^</) met = ratio < substr(target, 2) + 0
  else met = -1
  shown = (name == "deliveries_per_s") ? rate(sv) : num(sv, digits)
  printf "| %s | %s | %s | %s | %s (%s) | %.2fx | %s | %s |\n", co, sc, label, shown,
    (name == "deliveries_per_s") ? rate(b) : num(b, digits), bestName, ratio, target,
    met == -1 ? "-" : (met ? "yes" : "no")
}

function ratio(sc, name, high, label,    a, b) {
  a = med(sc, "solvane", name)
  b = best(sc, name, high)
  if (a == "" || b == "" || b == 0) return ""
  return sprintf("%s %.2fx", label, a / b)
}

# Solvane's ratios in the measures its goals name, for its rows.
function ratios(sc,    out, r) {
  if (sc == "register") {
    out = ratio(sc, "reg_s", 0, "time")
    r = ratio(sc, "rss_per_client_kib", 0, "memory")
    out = out (out != "" && r != "" ? ", " : "") r
  } else if (sc == "tls") {
    out = ratio(sc, "reg_s", 0, "time")
    r = ratio(sc, "rss_per_client_kib", 0, "memory")
    out = out (out != "" && r != "" ? ", " : "") r
  } else {
    out = paced(sc) ? "" : ratio(sc, "deliveries_per_s", 1, "deliveries/s")
    r = ratio(sc, "p99_ms", 0, "p99")
    out = out (out != "" && r != "" ? ", " : "") r
  }
  return out == "" ? "-" : out
}

END {
  ns = split(servers, S, " ")
  nc = split(scenarios, C, " ")
  nk = split(cores == "" ? "-" : cores, K, " ")
  printf "Medians of %d round(s); a run counts when every client registered and every line arrived (status ok).\n", rounds
  print "CPU us/op: the server's CPU time per client registered (register, tls) or per line delivered (the rest)."
  print ""
  print "| cores | scenario | server | runs ok | deliveries/s | p50 ms | p99 ms | p99 in socket ms | register s | KiB/client | server CPU s | CPU us/op | generator CPU s | Solvane / best peer |"
  print "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
  for (k = 1; k <= nk; k++) {
    co = K[k]
    for (c = 1; c <= nc; c++) {
      sc = C[c]
      for (s = 1; s <= ns; s++) {
        sv = S[s]
        key = co SUBSEP sc SUBSEP sv
        status = (ok[key] + 0) "/" (runs[key] + 0)
        if (bad[key] != "") status = status " (" bad[key] ")"
        printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", co, sc, sv, status,
          registers(sc) ? "-" : rate(med(sc, sv, "deliveries_per_s")),
          registers(sc) ? "-" : num(med(sc, sv, "p50_ms"), 1),
          registers(sc) ? "-" : num(med(sc, sv, "p99_ms"), 1),
          registers(sc) ? "-" : num(med(sc, sv, "arrival_p99_ms"), 1),
          num(med(sc, sv, "reg_s"), 2),
          registers(sc) ? num(med(sc, sv, "rss_per_client_kib"), 2) : "-",
          num(med(sc, sv, "cpu_s"), 2), cpuPer(sc, sv), num(med(sc, sv, "gen_cpu_s"), 2),
          sv == "solvane" ? ratios(sc) : ""
      }
    }
  }
  print ""
  print "Solvane against the best peer (ratio = Solvane / best peer):"
  print ""
  print "| cores | scenario | measure | Solvane | best peer | ratio | goal | met |"
  print "|---|---|---|---|---|---|---|---|"
  for (k = 1; k <= nk; k++) {
    co = K[k]
    for (c = 1; c <= nc; c++) {
      sc = C[c]
      if (sc == "register") {
        goal(sc, "time to register all", "reg_s", 0, "<1", 2)
        goal(sc, "KiB per idle client", "rss_per_client_kib", 0, "<=0.5", 2)
        goal(sc, "CPU us per client", "cpu_us_per_client", 0, "<=0.5", 1)
      } else if (sc == "tls") {
        goal(sc, "time to register all", "reg_s", 0, "-", 2)
        goal(sc, "KiB per idle client", "rss_per_client_kib", 0, "-", 2)
      } else {
        goal(sc, "deliveries/s", "deliveries_per_s", 1, paced(sc) ? "-" : ">=2", 0)
        goal(sc, "p99 latency ms", "p99_ms", 0, "<=0.5", 1)
        if (!paced(sc)) goal(sc, "CPU us per delivery", "cpu_us_per_delivery", 0, "<=0.5", 2)
      }
    }
  }
}
