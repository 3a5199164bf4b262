# Period and duty of a PWM as its chip saw it, over a window.
#   awk -v from=NS -v to=NS -f pwm-stats.awk RECORD
# RECORD is either the test GPIO chip's edge record ("<ns> <level>" per change,
# oldest first: every whole period from one rising edge to the next within the
# window) or, with -v applied=1, the test PWM chip's log of applied states
# ("<ns> <enabled> <period_ns> <duty_ns>" per apply: the state in effect,
# sampled every 100 us of the window). Prints
#   n N period_ms MEAN MEDIAN SD duty MEAN MEDIAN SD applies A
# with SD the population standard deviation, A the states applied within the
# window (log only), and zeros where there is nothing to measure.

function sort_values(values, n,    i, j, v) {
  for (i = 2; i <= n; i++) {
    v = values[i]
    for (j = i - 1; j >= 1 && values[j] > v; j--) values[j + 1] = values[j]
    values[j + 1] = v
  }
}

# Square root by Newton's steps: busybox's awk may be built without sqrt.
function root(x,    r, i) {
  if (x <= 0) return 0
  r = x > 1 ? x : 1
  for (i = 0; i < 60; i++) r = (r + x / r) / 2
  return r
}

# Sets m_mean, m_median, m_sd of values[1..n].
function moments(values, n,    i, sum, dev) {
  m_mean = m_median = m_sd = 0
  if (n == 0) return
  for (i = 1; i <= n; i++) sum += values[i]
  m_mean = sum / n
  for (i = 1; i <= n; i++) dev += (values[i] - m_mean) * (values[i] - m_mean)
  m_sd = root(dev / n)
  sort_values(values, n)
  m_median = n % 2 ? values[(n + 1) / 2] : (values[n / 2] + values[n / 2 + 1]) / 2
}

{ at[NR] = $1; a[NR] = $2; b[NR] = $3; c[NR] = $4 }

END {
  n = 0
  applies = 0
  if (applied) {
    state = 0
    for (i = 1; i <= NR; i++) if (at[i] >= from && at[i] <= to) applies++
    for (t = from; t < to; t += 100000) {
      while (state < NR && at[state + 1] <= t) state++
      if (state == 0 || a[state] != 1 || b[state] <= 0) continue
      n++
      period[n] = b[state] / 1e6
      duty[n] = 100 * c[state] / b[state]
    }
  } else {
    for (i = 1; i + 2 <= NR; i++) {
      if (at[i] >= from && at[i + 2] <= to && a[i] == 1 && a[i + 1] == 0 && a[i + 2] == 1) {
        n++
        period[n] = (at[i + 2] - at[i]) / 1e6
        duty[n] = 100 * (at[i + 1] - at[i]) / (at[i + 2] - at[i])
      }
    }
  }
  moments(period, n)
  printf "n %d period_ms %.4f %.4f %.4f", n, m_mean, m_median, m_sd
  moments(duty, n)
  printf " duty %.2f %.2f %.2f applies %d\n", m_mean, m_median, m_sd, applies
}
