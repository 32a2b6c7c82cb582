// The night log of a sheet: the plot of the night in panels (the sky of the
// science frames, FWHM, ellipticity, stars, airmass, temperature), each
// point coloured by the frame's target, type or filter with a legend, the
// points those of the rows that the table's search and filters leave, and
// the thresholds that mark frames in the table and on the plot.  sheet.js
// starts it once the table is made: pxfNightLog.start(rows, table, open).
window.pxfNightLog = (function () {
  'use strict';

  // A value as the header writes it, as a number; null when it is none.
  function number(text) {
    if (text === null || text === undefined || String(text).trim() === '')
      return null;
    var n = Number(text);
    return isFinite(n) ? n : null;
  }

  // A JavaScript date holds 10^8 days either side of 1970; a time past
  // them (a julian date of 2e8) has no place on the plot.
  var latest = 8.64e15;

  function plotted(row) {
    return row.time !== null && Math.abs(row.time * 1000) <= latest;
  }

  function timeText(ms, span) {
    var iso = new Date(ms).toISOString();
    return span >= 2 * 86400000 ? iso.slice(5, 16).replace('T', ' ') : iso.slice(11, 16);
  }

  // A frame of a type that is not the sky's (bias, dark, flat) has no sky
  // of the science; a frame whose type is unknown is taken as science.
  function science(row) {
    return row.frame_type === null || row.frame_type === 'light';
  }

  var panels = [
    {key: 'sky', label: 'Sky of the science frames (ADU)',
     value: function (r) { return science(r) ? (r.sky !== null ? r.sky : r.background) : null; }},
    {key: 'fwhm', label: 'FWHM (pixels)', value: function (r) { return r.fwhm; }},
    {key: 'ellipticity', label: 'Ellipticity', value: function (r) { return r.ellipticity; }},
    {key: 'stars', label: 'Stars', value: function (r) { return r.pictures ? r.stars : null; }},
    {key: 'airmass', label: 'Airmass', value: function (r) { return number(r.airmass); }},
    {key: 'temperature', label: 'Detector (\u00b0C)', value: function (r) { return number(r.temperature); }}
  ];

  // What the points may be coloured by; a frame without the value is "(none)".
  var groupings = [
    {key: 'target', label: 'target', of: function (r) { return r.object; }},
    {key: 'type', label: 'type', of: function (r) { return r.frame_type || r.image_type; }},
    {key: 'filter', label: 'filter', of: function (r) { return r.filter; }}
  ];
  var palette = ['#1f77b4', '#ff7f0e', '#2ca02c', '#d62728', '#9467bd', '#8c564b', '#e377c2', '#17becf',
                 '#bcbd22', '#393b79', '#637939', '#8c6d31', '#843c39', '#7b4173'];
  var noneColor = '#999999';

  // The thresholds a user sets: a frame past any one is marked.  Stars and
  // sky are the science frames' (a flat has no stars, and its sky is not
  // the night's).
  var limits = [
    {key: 'fwhm', label: 'FWHM above', unit: 'px', above: true, value: function (r) { return r.fwhm; }},
    {key: 'ellipticity', label: 'ellipticity above', unit: '', above: true,
     value: function (r) { return r.ellipticity; }},
    {key: 'stars', label: 'stars below', unit: '', above: false,
     value: function (r) { return r.pictures && science(r) ? r.stars : null; }},
    {key: 'sky', label: 'sky above', unit: 'ADU', above: true,
     value: function (r) { return science(r) ? r.sky : null; }}
  ];
  var set = {}; // by key: the number the user typed, or none

  // The thresholds a frame is past, each as a line of text.
  function reasons(row) {
    var found = [];
    limits.forEach(function (limit) {
      var at = set[limit.key], v = limit.value(row);
      if (at === undefined || v === null || v === undefined)
        return;
      if (limit.above ? v > at : v < at)
        found.push(limit.label + ' ' + at + (limit.unit ? ' ' + limit.unit : '') + ': ' +
                   (Number.isInteger(v) ? v : v.toFixed(3)));
    });
    return found;
  }

  function marked(row) {
    return reasons(row).length > 0;
  }

  var rows, table, open, charts = [], grouping, groups, colorOf;

  function groupKey(row) {
    var v = grouping.of(row);
    return v === null || v === undefined || v === '' ? null : String(v);
  }

  // The colours of a grouping: each value its own, in its sorted order
  // over the whole night, so that a filter does not recolour the points.
  function colour(by) {
    grouping = groupings.find(function (g) { return g.key === by; });
    var seen = {};
    rows.forEach(function (r) {
      var k = groupKey(r);
      if (k !== null)
        seen[k] = true;
    });
    groups = Object.keys(seen).sort();
    colorOf = {};
    groups.forEach(function (k, i) { colorOf[k] = palette[i % palette.length]; });
    if (rows.some(function (r) { return groupKey(r) === null; }))
      groups.push(null);
  }

  function legend() {
    var box = document.getElementById('legend');
    box.textContent = '';
    groups.forEach(function (k) {
      var item = document.createElement('span');
      item.className = 'legend-item';
      var swatch = document.createElement('span');
      swatch.className = 'swatch';
      swatch.style.background = k === null ? noneColor : colorOf[k];
      item.appendChild(swatch);
      item.appendChild(document.createTextNode(k === null ? '(none)' : k));
      box.appendChild(item);
    });
  }

  // The x axis of every panel: the whole night, ticks on whole minutes or
  // hours, at most about ten of them.
  function timeAxis(timed) {
    var first = timed.length ? timed[0].time * 1000 : 0;
    var last = timed.length ? timed[timed.length - 1].time * 1000 : 0;
    var span = last - first;
    var minute = 60000;
    var steps = [minute, 5 * minute, 10 * minute, 30 * minute, 60 * minute, 120 * minute, 180 * minute,
                 360 * minute, 720 * minute, 1440 * minute];
    var stepSize = steps.find(function (s) { return span / s <= 10; }) ||
                   Math.ceil(span / 10 / 86400000) * 86400000;
    return {type: 'linear', min: Math.floor(first / stepSize) * stepSize,
            max: Math.max(Math.ceil(last / stepSize), 1 + Math.floor(first / stepSize)) * stepSize,
            ticks: {stepSize: stepSize, maxRotation: 0, callback: function (value) { return timeText(value, span); }}};
  }

  // The datasets of a panel: one per colour, of the shown rows' points.
  function datasetsOf(panel, shown) {
    return groups.map(function (k) {
      var color = k === null ? noneColor : colorOf[k];
      var points = [];
      shown.forEach(function (r) {
        if (groupKey(r) !== k)
          return;
        var y = panel.value(r);
        if (y !== null && y !== undefined && isFinite(y))
          points.push({x: r.time * 1000, y: y, row: r.index, marked: marked(r)});
      });
      var mark = function (ctx) { return ctx.raw && ctx.raw.marked; };
      return {label: k === null ? '(none)' : k, data: points, backgroundColor: color,
              borderColor: function (ctx) { return mark(ctx) ? '#b00020' : color; },
              pointStyle: function (ctx) { return mark(ctx) ? 'crossRot' : 'circle'; },
              pointRadius: function (ctx) { return mark(ctx) ? 6 : 2.5; },
              borderWidth: function (ctx) { return mark(ctx) ? 2 : 1; },
              pointHoverRadius: 6, showLine: false};
    });
  }

  // The rows the table shows (its search and filters), in time order.
  function shownRows() {
    var index = {};
    table.rows({search: 'applied'}).data().toArray().forEach(function (r) { index[r.index] = true; });
    return rows.filter(function (r) { return index[r.index] && plotted(r); })
      .sort(function (a, b) { return a.time - b.time; });
  }

  function update() {
    var shown = shownRows();
    charts.forEach(function (chart, i) {
      chart.data.datasets = datasetsOf(panels[i], shown);
      chart.update('none');
    });
  }

  function makePanels() {
    var timed = rows.filter(plotted).sort(function (a, b) { return a.time - b.time; });
    var untimed = rows.length - timed.length;
    $('#unplotted').text(untimed ? untimed + (untimed === 1 ? ' file has' : ' files have') +
                         ' no date (or one past what the plot holds) and ' + (untimed === 1 ? 'is' : 'are') +
                         ' not plotted.' : '');
    var box = document.getElementById('panels');
    panels.forEach(function (panel) {
      var cell = document.createElement('div');
      cell.className = 'panel';
      var canvas = document.createElement('canvas');
      canvas.id = 'panel-' + panel.key;
      canvas.setAttribute('aria-label', panel.label);
      cell.appendChild(canvas);
      box.appendChild(cell);
      var chart = new Chart(canvas, {
        type: 'scatter',
        data: {datasets: []},
        options: {
          animation: false, responsive: true, maintainAspectRatio: false, parsing: false, normalized: true,
          scales: {x: timeAxis(timed), y: {type: 'linear', ticks: {maxTicksLimit: 4}}},
          interaction: {mode: 'nearest', intersect: true},
          plugins: {
            legend: {display: false},
            title: {display: true, text: panel.label, padding: 2},
            tooltip: {callbacks: {
              title: function (items) { return items.length ? rows[items[0].raw.row].file : ''; },
              label: function (item) {
                var r = rows[item.raw.row];
                var why = reasons(r);
                return panel.label + ': ' + item.raw.y + ' at ' + timeText(item.raw.x, 0) +
                       (why.length ? ' (' + why.join('; ') + ')' : '');
              }
            }}
          },
          onClick: function (event, elements, chart) {
            if (elements.length)
              open(rows[chart.data.datasets[elements[0].datasetIndex].data[elements[0].index].row]);
          }
        }
      });
      chart.panel = panel.key;
      charts.push(chart);
    });
  }

  function makeControls() {
    var by = document.getElementById('colour-by');
    groupings.forEach(function (g) {
      var option = document.createElement('option');
      option.value = g.key;
      option.textContent = g.label;
      by.appendChild(option);
    });
    // By target when the frames name one, else by type, else by filter.
    var first = groupings.find(function (g) { return rows.some(function (r) { return g.of(r); }); });
    by.value = (first || groupings[2]).key;
    colour(by.value);
    legend();
    by.addEventListener('change', function () {
      colour(by.value);
      legend();
      update();
    });
    var box = document.getElementById('thresholds');
    limits.forEach(function (limit) {
      var label = document.createElement('label');
      label.appendChild(document.createTextNode(limit.label + ' '));
      var input = document.createElement('input');
      input.type = 'number';
      input.step = 'any';
      input.id = 'threshold-' + limit.key;
      input.addEventListener('input', function () {
        var v = input.value.trim() === '' ? NaN : Number(input.value);
        if (isFinite(v))
          set[limit.key] = v;
        else
          delete set[limit.key];
        table.draw(false);
      });
      label.appendChild(input);
      if (limit.unit)
        label.appendChild(document.createTextNode(' ' + limit.unit));
      box.appendChild(label);
    });
  }

  // The rows on the table's page that are past a threshold, marked.
  function markRows() {
    table.rows({page: 'current'}).every(function () {
      var tr = this.node();
      if (!tr)
        return;
      var why = reasons(this.data());
      tr.classList.toggle('past-threshold', why.length > 0);
      if (why.length)
        tr.title = why.join('; ');
      else
        tr.removeAttribute('title');
    });
  }

  function start(allRows, dataTable, openViewer) {
    rows = allRows;
    table = dataTable;
    open = openViewer;
    makeControls();
    makePanels();
    table.on('draw', function () {
      markRows();
      update();
    });
    markRows();
    update();
    return charts;
  }

  return {start: start, number: number, plotted: plotted, timeText: timeText, marked: marked, reasons: reasons};
}());
