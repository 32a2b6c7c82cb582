// The page of a night: the table of its files (DataTables), the plot of
// the night (Chart.js) and the large view of a frame with its histogram,
// all from the rows that pxf sheet put in night.js.
(function () {
  'use strict';

  var night = window.pxfNight;
  var rows = night.rows;

  // Every text on the page comes from the files: a camera's free text, a
  // file's name.  None of it is ever taken for HTML.
  function escaped(text) {
    return String(text).replace(/[&<>"']/g, function (c) {
      return {'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;'}[c];
    });
  }

  // A value as the header writes it, as a number; null when it is none.
  function number(text) {
    if (text === null || text === undefined || String(text).trim() === '')
      return null;
    var n = Number(text);
    return isFinite(n) ? n : null;
  }

  function statistic(row, name) {
    return row.statistics && row.statistics[name] !== undefined ? row.statistics[name] : null;
  }

  // The fields that a row may lack (a file that cannot be read has few).
  var fields = ['date', 'time', 'exposure', 'filter', 'airmass', 'temperature', 'size', 'width', 'height',
                'pixel_type', 'images', 'statistics', 'histogram', 'levels'];
  rows.forEach(function (row, index) {
    fields.forEach(function (field) {
      if (row[field] === undefined)
        row[field] = null;
    });
    row.errors = row.errors || [];
    row.warnings = row.warnings || [];
    row.index = index;
    row.shape = row.width !== null ? row.width + ' x ' + row.height + ' ' + row.pixel_type : null;
    // The sky: the median of the pixels that the sigma clipping keeps.
    row.background = statistic(row, 'clipped_median');
    ['mad_sigma', 'clipped_mean', 'clipped_std', 'median', 'saturated'].forEach(function (name) {
      row[name] = statistic(row, name);
    });
    row.minimum = statistic(row, 'min');
    row.maximum = statistic(row, 'max');
    row.version = row.source ? row.source.changed : '';
  });

  // What a cell shows, as text.  DataTables takes what a renderer gives
  // for display as HTML, and decodes what it gives for the search through
  // innerHTML whenever it holds an "&": both get the text escaped, so that
  // no character of it is ever markup and the search matches the text
  // itself, as the user types it.  Sorting gets the key as it is.
  function renderer(shown, searched, key) {
    searched = searched || shown;
    key = key || shown;
    var render = function (data, type, row) {
      if (type === 'display')
        return escaped(shown(data, row));
      if (type === 'filter')
        return escaped(searched(data, row));
      return key(data, row);
    };
    render.shown = shown;
    return render;
  }

  function written(data) {
    return data == null ? '' : String(data);
  }

  var textCell = renderer(written);

  // Shown as written, sorted as a number.
  var numberCell = renderer(written, null, function (data) {
    var n = number(data);
    return n === null ? '' : n;
  });

  // Shown as written, sorted by its instant.
  var dateCell = renderer(written, null, function (data, row) {
    return data !== null && plotted(row) ? row.time : '';
  });

  function statisticCell(digits) {
    return renderer(function (data) {
      if (data == null)
        return '';
      return Number.isInteger(data) ? String(data) : data.toFixed(digits);
    }, null, function (data) { return data == null ? '' : data; });
  }

  // The codes, each with its text for the pointer to rest on; the search
  // finds either.  The cell is built as elements (createdCell), its display text
  // only sizes the column.
  function findingsCell(severity) {
    return renderer(function (data) { return data.map(function (f) { return f.code || severity; }).join(' '); },
                function (data) { return data.map(function (f) { return f.code + ' ' + f.text; }).join(' '); },
                function (data) { return data.length; });
  }

  function findingsOf(severity) {
    return function (td, data) {
      $(td).empty().append(data.map(function (f) {
        var code = document.createElement('span');
        code.className = 'code ' + severity;
        code.title = f.text;
        code.textContent = f.code || severity;
        return code;
      }));
    };
  }

  // A value's mark (the code of the finding about its line, as pxf info
  // --table marks a cell): a class and the code in the cell's title and
  // its data-mark, which the style shows; set as properties, never markup.
  function markOf(field) {
    return function (td, data, row) {
      var mark = row.marks ? row.marks[field] : undefined;
      if (typeof mark !== 'string')
        return;
      td.classList.add('marked');
      td.title = mark;
      td.dataset.mark = mark;
    };
  }

  var thumbnailCell = renderer(function () { return ''; });

  function thumbnailOf(td, data, row) {
    if (!row.pictures)
      return;
    var image = document.createElement('img');
    image.className = 'thumb';
    image.src = 'thumbs/' + encodeURIComponent(row.id) + '.png?v=' + encodeURIComponent(row.version);
    image.width = row.thumbnail[0];
    image.height = row.thumbnail[1];
    image.alt = '';
    td.appendChild(image);
  }

  // choose: a list of the column's values, matched whole; text: any part.
  var columns = [
    {title: '', data: null, orderable: false, searchable: false, className: 'picture', render: thumbnailCell,
     createdCell: thumbnailOf},
    {title: 'File', data: 'file', className: 'file', render: textCell, filter: 'text'},
    {title: 'Date', data: 'date', type: 'num', render: dateCell, createdCell: markOf('date'), filter: 'text'},
    {title: 'Exposure (s)', data: 'exposure', type: 'num', className: 'number', render: numberCell,
     createdCell: markOf('exposure'), filter: 'choose'},
    {title: 'Filter', data: 'filter', render: textCell, createdCell: markOf('filter'), filter: 'choose'},
    {title: 'Airmass', data: 'airmass', type: 'num', className: 'number', render: numberCell,
     createdCell: markOf('airmass'), filter: 'text'},
    {title: 'Detector (\u00b0C)', data: 'temperature', type: 'num', className: 'number', render: numberCell,
     createdCell: markOf('temperature'), filter: 'text'},
    {title: 'Image', data: 'shape', render: textCell, filter: 'choose'},
    {title: 'Images', data: 'images', type: 'num', className: 'number', render: numberCell, filter: 'choose'},
    {title: 'Errors', data: 'errors', render: findingsCell('error'), createdCell: findingsOf('error'),
     filter: 'text'},
    {title: 'Warnings', data: 'warnings', render: findingsCell('warning'), createdCell: findingsOf('warning'),
     filter: 'text'},
    {title: 'Background', data: 'background', type: 'num', className: 'number', render: statisticCell(1),
     filter: 'text'},
    {title: 'MAD \u03c3', data: 'mad_sigma', type: 'num', className: 'number', render: statisticCell(2),
     filter: 'text'},
    {title: 'Clipped mean', data: 'clipped_mean', type: 'num', className: 'number', render: statisticCell(1),
     filter: 'text'},
    {title: 'Clipped \u03c3', data: 'clipped_std', type: 'num', className: 'number', render: statisticCell(2),
     filter: 'text'},
    {title: 'Median', data: 'median', type: 'num', className: 'number', render: statisticCell(1),
     filter: 'text'},
    {title: 'Min', data: 'minimum', type: 'num', className: 'number', render: statisticCell(0),
     filter: 'text'},
    {title: 'Max', data: 'maximum', type: 'num', className: 'number', render: statisticCell(0),
     filter: 'text'},
    {title: 'Saturated', data: 'saturated', type: 'num', className: 'number', render: statisticCell(0),
     filter: 'text'}
  ];
  // Text is matched as it is: a column of "html" type would drop what
  // looks like a tag from a camera's text before the match.
  columns.forEach(function (column) {
    column.defaultContent = '';
    column.type = column.type || 'string';
  });

  // The most values that a list offers; a column with more gets a text box.
  var mostChoices = 40;

  function choicesOf(column) {
    var seen = {};
    rows.forEach(function (row) {
      var value = column.render.shown(row[column.data], row);
      if (value !== '')
        seen[value] = true;
    });
    var values = Object.keys(seen);
    var numeric = values.every(function (v) { return number(v) !== null; });
    values.sort(numeric ? function (a, b) { return number(a) - number(b); } : undefined);
    return values;
  }

  function buildHeader() {
    var titles = $('<tr>');
    var filters = $('<tr class="filters">');
    columns.forEach(function (column, i) {
      titles.append($('<th>').text(column.title));
      var cell = $('<th>');
      if (column.filter === 'choose' && choicesOf(column).length <= mostChoices) {
        var select = $('<select>').attr({'data-column': i, 'aria-label': 'Only ' + column.title});
        select.append($('<option value="">').text('all'));
        choicesOf(column).forEach(function (value) { select.append($('<option>').attr('value', value).text(value)); });
        cell.append(select);
      } else if (column.filter) {
        cell.append($('<input type="search">').attr({'data-column': i, placeholder: 'filter',
                                                     'aria-label': 'Filter ' + column.title}));
      }
      filters.append(cell);
    });
    $('#sheet').append($('<thead>').append(titles, filters));
  }

  function tableHeight() {
    var top = document.getElementById('files').getBoundingClientRect().top;
    return Math.max(200, window.innerHeight - top - 110) + 'px';
  }

  // The first and last date of the night by their instants: dates as
  // cameras write them ("T" or a blank, a fraction, a "Z") do not sort as
  // text.
  function dateRange() {
    var dated = rows.filter(function (r) { return r.date !== null && plotted(r); })
      .sort(function (a, b) { return a.time - b.time; });
    if (!dated.length)
      return '';
    return ', ' + dated[0].date.replace('T', ' ') + ' to ' + dated[dated.length - 1].date.replace('T', ' ');
  }

  function summarize() {
    var errors = rows.filter(function (r) { return r.errors.length; }).length;
    var warnings = rows.filter(function (r) { return r.warnings.length; }).length;
    $('#summary').empty().append(
      document.createTextNode(rows.length + (rows.length === 1 ? ' file' : ' files') + dateRange() + ': '),
      $('<span>').toggleClass('errors', errors > 0).text(errors + ' with errors'), ', ',
      $('<span>').toggleClass('warnings', warnings > 0).text(warnings + ' with warnings'));
    $('#title').text('Night ' + night.title);
    document.title = 'Night ' + night.title;
    $('#program').text(night.program);
    $('#made').text(night.made);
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

  var quantities = [
    {key: 'background', label: 'Background (ADU)', color: '#1f77b4', side: 'left',
     value: function (r) { return r.background; }},
    {key: 'airmass', label: 'Airmass', color: '#2ca02c', side: 'left',
     value: function (r) { return number(r.airmass); }},
    {key: 'temperature', label: 'Detector (\u00b0C)', color: '#d62728', side: 'right',
     value: function (r) { return number(r.temperature); }},
    {key: 'exposure', label: 'Exposure (s)', color: '#9467bd', side: 'right',
     value: function (r) { return number(r.exposure); }}
  ];

  function plotNight() {
    var timed = rows.filter(plotted)
      .sort(function (a, b) { return a.time - b.time; });
    var untimed = rows.length - timed.length;
    $('#unplotted').text(untimed ? untimed + (untimed === 1 ? ' file has' : ' files have') +
                         ' no date (or one past what the plot holds) and ' + (untimed === 1 ? 'is' : 'are') +
                         ' not plotted.' : '');
    var first = timed.length ? timed[0].time * 1000 : 0;
    var last = timed.length ? timed[timed.length - 1].time * 1000 : 0;
    var span = last - first;
    // Ticks on whole minutes or hours, at most about ten of them.
    var minute = 60000;
    var steps = [minute, 5 * minute, 10 * minute, 30 * minute, 60 * minute, 120 * minute, 180 * minute,
                 360 * minute, 720 * minute, 1440 * minute];
    var stepSize = steps.find(function (s) { return span / s <= 10; }) || Math.ceil(span / 10 / 86400000) * 86400000;
    var scales = {
      x: {type: 'linear', title: {display: true, text: 'UTC'},
          min: Math.floor(first / stepSize) * stepSize, max: Math.max(Math.ceil(last / stepSize), 1 + Math.floor(first / stepSize)) * stepSize,
          ticks: {stepSize: stepSize, callback: function (value) { return timeText(value, span); }}}
    };
    var datasets = quantities.map(function (q, i) {
      scales[q.key] = {type: 'linear', position: q.side, title: {display: true, text: q.label, color: q.color},
                       ticks: {color: q.color}, grid: {drawOnChartArea: i === 0}};
      var points = [];
      timed.forEach(function (r) {
        var y = q.value(r);
        if (y !== null)
          points.push({x: r.time * 1000, y: y, row: r.index});
      });
      return {label: q.label, data: points, yAxisID: q.key, borderColor: q.color, backgroundColor: q.color,
              pointRadius: 2.5, pointHoverRadius: 5, showLine: false};
    });
    return new Chart(document.getElementById('night-plot'), {
      type: 'scatter',
      data: {datasets: datasets},
      options: {
        animation: false, responsive: true, maintainAspectRatio: false, parsing: false, normalized: true,
        scales: scales,
        interaction: {mode: 'nearest', intersect: true},
        plugins: {
          tooltip: {callbacks: {
            title: function (items) { return items.length ? rows[items[0].raw.row].file : ''; },
            label: function (item) {
              return item.dataset.label + ': ' + item.raw.y + ' at ' + timeText(item.raw.x, 0);
            }
          }}
        },
        onClick: function (event, elements) {
          if (elements.length)
            openViewer(rows[datasets[elements[0].datasetIndex].data[elements[0].index].row]);
        }
      }
    });
  }

  var histogram = null;
  var shown = null; // the row in the large view

  function histogramOf(row) {
    var h = row.histogram;
    var labels = [], colors = [];
    h.counts.forEach(function (count, i) {
      var low = h.low + i * h.width;
      labels.push(low);
      var inside = row.levels && low + h.width > row.levels[0] && low <= row.levels[1];
      colors.push(inside ? '#1f77b4' : '#9ecae1');
    });
    return {labels: labels, datasets: [{label: 'pixels', data: h.counts, backgroundColor: colors,
                                        barPercentage: 1, categoryPercentage: 1}]};
  }

  function showHistogram(row) {
    if (!row.histogram) {
      if (histogram) {
        histogram.data = {labels: [], datasets: []};
        histogram.update('none');
      }
      return;
    }
    if (histogram) {
      histogram.data = histogramOf(row);
      histogram.update('none');
      return;
    }
    histogram = new Chart(document.getElementById('viewer-histogram'), {
      type: 'bar',
      data: histogramOf(row),
      options: {
        animation: false, responsive: true, maintainAspectRatio: false,
        scales: {y: {type: 'logarithmic', min: 0.5, title: {display: true, text: 'pixels'},
                     ticks: {callback: function (value) {
                       var power = Math.log10(value);
                       return value >= 1 && Math.abs(power - Math.round(power)) < 1e-9 ? String(value) : '';
                     }}},
                 x: {title: {display: true, text: 'value (darker: between the levels of the picture)'},
                     ticks: {maxTicksLimit: 6}}},
        plugins: {legend: {display: false}}
      }
    });
  }

  function valueLines(row) {
    var lines = [['Date', row.date], ['Exposure (s)', row.exposure], ['Filter', row.filter],
                 ['Airmass', row.airmass], ['Detector (\u00b0C)', row.temperature], ['Image', row.shape],
                 ['Images', row.images]];
    if (row.levels)
      lines.push(['Levels', row.levels[0] + ' to ' + row.levels[1] + ' (zscale)']);
    var s = row.statistics;
    if (s) {
      lines.push(['Sigma-clipped', 'median ' + s.clipped_median + ', mean ' + s.clipped_mean.toFixed(2) +
                  ', \u03c3 ' + s.clipped_std.toFixed(2) + ' (3 \u03c3, at most 5 rounds)']);
      lines.push(['All pixels', 'median ' + s.median + ', mean ' + s.mean.toFixed(2) + ', \u03c3 ' +
                  s.std.toFixed(2) + ', MAD \u03c3 ' + s.mad_sigma.toFixed(2) + ', ' + s.min + ' to ' + s.max]);
      if (s.saturated !== null)
        lines.push(['Saturated', s.saturated + ' pixels']);
    }
    if (row.histogram && (row.histogram.below || row.histogram.above))
      lines.push(['Histogram', row.histogram.below + ' pixels below it, ' + row.histogram.above + ' above']);
    row.errors.forEach(function (f) { lines.push(['Error', f.text + ' [' + f.code + ']']); });
    row.warnings.forEach(function (f) { lines.push(['Warning', f.text + ' [' + f.code + ']']); });
    return lines;
  }

  function openViewer(row) {
    shown = row;
    $('#viewer-title').text(row.file);
    var image = document.getElementById('viewer-image');
    if (row.pictures) {
      image.src = 'large/' + encodeURIComponent(row.id) + '.png?v=' + encodeURIComponent(row.version);
      // As large as the screen leaves room for; a small image is enlarged.
      var scale = Math.min(window.innerWidth * 0.62 / row.large[0], window.innerHeight * 0.8 / row.large[1]);
      image.width = Math.round(row.large[0] * scale);
      image.height = Math.round(row.large[1] * scale);
      image.hidden = false;
    } else {
      image.removeAttribute('src');
      image.hidden = true;
    }
    var values = $('#viewer-values').empty();
    valueLines(row).forEach(function (line) {
      if (line[1] !== null)
        values.append($('<tr>').append($('<td>').text(line[0]), $('<td>').text(line[1])));
    });
    document.getElementById('viewer').hidden = false;
    showHistogram(row);
    document.getElementById('viewer-close').focus();
  }

  function closeViewer() {
    document.getElementById('viewer').hidden = true;
    shown = null;
  }

  // The next or the previous row of the table as it is sorted and filtered.
  function step(table, by) {
    var order = table.rows({search: 'applied', order: 'applied'}).data().toArray();
    var at = order.indexOf(shown);
    if (at >= 0 && at + by >= 0 && at + by < order.length)
      openViewer(order[at + by]);
  }

  $(function () {
    summarize();
    var plot = plotNight();
    buildHeader();
    var table = $('#sheet').DataTable({
      data: rows,
      columns: columns,
      orderCellsTop: true,
      deferRender: true,
      pageLength: 100,
      lengthMenu: [[25, 100, 500, -1], [25, 100, 500, 'all']],
      scrollY: tableHeight(),
      scrollX: true,
      scrollCollapse: true,
      order: [[2, 'asc']],
      language: {search: 'Search all:'},
      createdRow: function (tr, row) {
        if (row.errors.length)
          tr.classList.add('has-error');
      }
    });
    // A column's box matches the text as typed (no words, no quotes), its
    // line ends blanks as DataTables makes them in what it searches.
    $(table.table().container()).on('input change', 'tr.filters [data-column]', function () {
      var column = table.column(Number(this.getAttribute('data-column')));
      var typed = this.value.replace(/[\r\n\u2028]/g, ' ');
      if (this.tagName === 'SELECT')
        column.search(typed ? '^' + $.fn.dataTable.util.escapeRegex(typed) + '$' : '', true, false);
      else
        column.search(typed, false, false);
      column.draw();
    });
    $('#sheet tbody').on('click', 'img.thumb', function () {
      openViewer(table.row($(this).closest('tr')).data());
    });
    $('#viewer-close').on('click', closeViewer);
    $('#viewer').on('click', function (event) {
      if (event.target === this)
        closeViewer();
    });
    $(document).on('keydown', function (event) {
      if (!shown)
        return;
      if (event.key === 'Escape')
        closeViewer();
      else if (event.key === 'ArrowRight' || event.key === 'ArrowDown')
        step(table, 1);
      else if (event.key === 'ArrowLeft' || event.key === 'ArrowUp')
        step(table, -1);
    });
    window.pxfSheet = {table: table, plot: plot, histogram: function () { return histogram; }, ready: true,
                       readyAt: performance.now()};
    document.documentElement.setAttribute('data-ready', 'true');
  });
}());
