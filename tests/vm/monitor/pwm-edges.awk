# The PWM of a line from the test GPIO chip's edge record ("<ns> <level>" per
# change, oldest first): every whole period from one rising edge to the next,
# its length and the share of it spent high. Prints
#   periods N period_ms MEDIAN duty MEDIAN
# with the medians over all whole periods (0 when there are none).

function median(values, n,    i, j, v) {
  # Insertion sort: a few hundred periods at most.
  for (i = 2; i <= n; i++) {
    v = values[i]
    for (j = i - 1; j >= 1 && values[j] > v; j--) values[j + 1] = values[j]
    values[j + 1] = v
  }
  if (n == 0) return 0
  return n % 2 ? values[(n + 1) / 2] : (values[n / 2] + values[n / 2 + 1]) / 2
}

{ at[NR] = $1; level[NR] = $2 }

END {
  n = 0
  for (i = 1; i + 2 <= NR; i++) {
    if (level[i] == 1 && level[i + 1] == 0 && level[i + 2] == 1) {
      n++
      period[n] = (at[i + 2] - at[i]) / 1e6
      duty[n] = 100 * (at[i + 1] - at[i]) / (at[i + 2] - at[i])
    }
  }
  printf "periods %d period_ms %.4f duty %.2f\n", n, median(period, n), median(duty, n)
}
