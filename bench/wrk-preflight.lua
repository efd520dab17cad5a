-- wrk script: a cross-origin preflight (OPTIONS with an Origin header);
-- prints the same figures as wrk-report.lua.
wrk.method = "OPTIONS"
wrk.headers["Origin"] = "http://page.example"
wrk.headers["Access-Control-Request-Method"] = "POST"

done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("rps=%.1f p50_us=%d p99_us=%d max_us=%d requests=%d errors=%d status_errors=%d\n",
    summary.requests / (summary.duration / 1e6), latency:percentile(50), latency:percentile(99), latency.max,
    summary.requests, e.connect + e.read + e.write + e.timeout, e.status))
end
